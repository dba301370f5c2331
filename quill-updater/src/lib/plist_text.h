#pragma once
// A property list read as plain text: a few fixed searches find a key's string value.

#include <cstddef>
#include <optional>
#include <string_view>

namespace quill::updater {

struct TextRange {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// Where the string value of the first "<key>KEY</key>" lies in `text`: the text between the
// "<string>" element that directly follows the key (white space between them allowed) and
// the next "</string>". A key with a value of another type counts as absent. Nothing in the
// value is decoded.
std::optional<TextRange> plist_string_value(std::string_view text, std::string_view key);

}  // namespace quill::updater
