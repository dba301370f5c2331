/*
 * Makes text fit for display: it is first turned into valid UTF-8, then copied byte by byte with
 * control characters replaced by escapes.
 */
#include "printable.h"

#include <cstdio>

#include "os/text.h"

namespace quill::setup {

namespace {

std::string hex_escape(const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

}  // namespace

std::string printable(std::string_view text) {
  const std::string valid = os::lossy_utf8(text);
  std::string shown;
  shown.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    // Bytes below 0x80 never occur inside a multi-byte UTF-8 character, so testing single bytes
    // cannot split one.
    if (byte < 0x20 || byte == 0x7f) {
      shown += hex_escape("\\x%02x", byte);
    } else if (byte == 0xc2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) < 0xa0) {
      // U+0080..U+009F: two bytes, C2 80 .. C2 9F.
      shown += hex_escape("\\u{%02x}", static_cast<unsigned char>(valid[++i]));
    } else {
      shown += valid[i];
    }
  }
  return shown;
}

}  // namespace quill::setup
