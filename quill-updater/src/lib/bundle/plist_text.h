#pragma once
// A property list in its XML text form, read just far enough to find a top-level key's string
// value, so that the value can be replaced in place and every other byte stays as it was.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quill::updater {

struct TextRange {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// Where a string value lies: the text between "<string>" and "</string>", or, for an empty
// element ("<string/>"), the "/>" that ends it (then `empty_element` is set).
struct PlistString {
  TextRange range;
  bool empty_element = false;
};

// The string value of KEY in the top-level <dict> (a <dict> inside nothing but <plist>): the
// first <key> child of that dict whose text is KEY, when the element right after it is a
// <string>. Comments, CDATA sections and processing instructions are skipped as markup; a
// key's text has its character and predefined entity references decoded. None when the key
// is absent or has a value of another type; an error text when the markup cannot be followed
// (a document type with declarations of its own, a tag that is not closed, a mismatched end
// tag).
std::expected<std::optional<PlistString>, std::string> find_plist_string(std::string_view text,
                                                                         std::string_view key);

// The value's text (nothing in it decoded), as find_plist_string finds it; none when it finds
// nothing or cannot read the text.
std::optional<TextRange> plist_string_value(std::string_view text, std::string_view key);

}  // namespace quill::updater
