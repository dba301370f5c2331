#pragma once
// Strings as the host writes them, whatever escapes they came with: the escapes the JSON
// standard requires and no more (quotation mark, reverse solidus and the control characters;
// the short forms where they exist, else \u00xx in lower case), everything else as its UTF-8
// bytes. And the bytes a string's text stands for, one at a time, by which names compare.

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

// The code point of the checked escape whose letter is at `i` in `raw` (a surrogate pair
// whole), stepping past it.
inline char32_t escaped(std::string_view raw, std::size_t& i) {
  const auto hex4 = [&] {
    char32_t value = 0;
    for (const char c : raw.substr(i, 4)) {
      value = value * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    i += 4;
    return value;
  };
  const char e = raw[i++];
  if (e != 'u') return static_cast<unsigned char>(*short_escape(e));
  const char32_t unit = hex4();
  if (unit < 0xD800 || unit > 0xDBFF) return unit;
  i += 2;  // "\u" of the low half
  return 0x10000 + ((unit - 0xD800) << 10) + (hex4() - 0xDC00);
}

// Whether the checked escape whose letter starts `escape` is the one the writer writes.
inline bool written_escape(std::string_view escape) {
  std::size_t end = 0;
  const char32_t code = escaped(escape, end);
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
    const char32_t code = escaped(raw, run);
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

// The bytes that the text of a checked string (between its quotation marks, any escapes)
// stands for, one at a time.
class StringBytes {
 public:
  explicit StringBytes(std::string_view raw) : raw_(raw) {}

  // The next byte, or -1 past the last.
  int next() {
    if (held_ < held_count_) return static_cast<unsigned char>(held_bytes_[held_++]);
    if (at_ == raw_.size()) return -1;
    const char c = raw_[at_++];
    if (c != '\\') return static_cast<unsigned char>(c);
    const char32_t code = escaped(raw_, at_);
    if (code < 0x80) return static_cast<int>(code);
    held_count_ = os::encode_utf8(code, held_bytes_);
    held_ = 1;
    return static_cast<unsigned char>(held_bytes_[0]);
  }

 private:
  std::string_view raw_;
  std::size_t at_ = 0;
  char held_bytes_[4] = {};
  std::size_t held_ = 0;
  std::size_t held_count_ = 0;
};

// Compares the values of two checked strings' texts byte by byte.
inline int compare_string_bytes(std::string_view a, std::string_view b) {
  StringBytes x(a), y(b);
  for (;;) {
    const int p = x.next(), q = y.next();
    if (p != q || p < 0) return (p > q) - (p < q);
  }
}

}  // namespace quill::host::json_text
