#pragma once
// Strings as the host writes them, whatever escapes they came with: the escapes the JSON
// standard requires and no more (quotation mark, reverse solidus and the control characters;
// the short forms where they exist, else \u00xx in lower case), everything else as its UTF-8
// bytes.

#include <cstddef>
#include <string_view>

#include "json/text.h"
#include "os/text.h"

namespace quill::host::json_text {

inline bool needs_escape(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
}

// The written form of one byte of a string's value: the byte itself, or its escape.
inline std::string_view written_byte(const char& c) {
  static constexpr std::string_view controls[32] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20) return controls[byte];
  if (c == '"') return "\\\"";
  if (c == '\\') return "\\\\";
  return {&c, 1};
}

// Writes a string's value (UTF-8 bytes) with its quotation marks; runs that need no escape are
// handed over whole.
template <class Put>
void write_string(std::string_view bytes, Put&& put) {
  put("\"");
  std::size_t run = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!needs_escape(bytes[i])) continue;
    put(bytes.substr(run, i - run));
    put(written_byte(bytes[i]));
    run = i + 1;
  }
  put(bytes.substr(run));
  put("\"");
}

// Whether the checked escape whose letter starts `escape` is the one the writer writes.
inline bool written_escape(std::string_view escape) {
  std::size_t end = 0;
  const char32_t code = *json_text::escape(escape, end);
  return code < 0x80 && needs_escape(static_cast<char>(code)) &&
         written_byte(static_cast<char>(code)).substr(1) == escape.substr(0, end);
}

// Writes the text of a checked string (between its quotation marks, any escapes) as the writer
// spells its value, with its quotation marks.
template <class Put>
void respell_string(std::string_view raw, Put&& put) {
  put("\"");
  std::size_t run = 0;  // where text that goes out as it stands starts
  for (std::size_t at = raw.find('\\'); at != std::string_view::npos; at = raw.find('\\', run)) {
    put(raw.substr(run, at - run));
    run = at + 1;
    const char32_t code = *escape(raw, run);
    if (code < 0x80) {
      const char c = static_cast<char>(code);
      put(written_byte(c));
    } else {
      char bytes[4];
      put(std::string_view(bytes, os::encode_utf8(code, bytes)));
    }
  }
  put(raw.substr(run));
  put("\"");
}

}  // namespace quill::host::json_text
