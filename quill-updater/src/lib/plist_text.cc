/*
 * Locates a key's string value by plain text search, returning an offset and a length into the
 * caller's text.
 */
#include "plist_text.h"

#include <string>

namespace quill::updater {

std::optional<TextRange> plist_string_value(std::string_view text, std::string_view key) {
  const std::string needle = "<key>" + std::string(key) + "</key>";
  const auto key_at = text.find(needle);
  if (key_at == std::string_view::npos) return std::nullopt;
  constexpr std::string_view open = "<string>";
  constexpr std::string_view close = "</string>";
  const auto value_element = text.find_first_not_of(" \t\r\n", key_at + needle.size());
  if (value_element == std::string_view::npos || text.substr(value_element, open.size()) != open) {
    return std::nullopt;
  }
  const auto begin = value_element + open.size();
  const auto end = text.find(close, begin);
  if (end == std::string_view::npos) return std::nullopt;
  // With key K at offset 0, one space and the value 1.2, the needle takes 12 characters, the
  // string element starts at 13 and the range is {21, 3}.
  return TextRange{begin, end - begin};
}

}  // namespace quill::updater
