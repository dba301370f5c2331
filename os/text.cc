#include "os/text.h"

#include <cstdio>

#include <cstdint>
#include <optional>

namespace os {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at `at`. On failure, `bad_length` is the length of
// the maximal ill-formed prefix (at least 1), which becomes one U+FFFD.
std::optional<Decoded> decode_one(std::string_view s, std::size_t at, std::size_t& bad_length) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(at);
  bad_length = 1;
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t need;
  char32_t cp;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0Fu;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07u;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return std::nullopt;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (at + k >= s.size()) return std::nullopt;
    const std::uint8_t b = byte(at + k);
    const std::uint8_t min = k == 1 ? lo : 0x80;
    const std::uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return std::nullopt;
    cp = (cp << 6) | (b & 0x3Fu);
    bad_length = k + 1;
  }
  return Decoded{cp, need + 1};
}

}  // namespace

std::size_t encode_utf8(char32_t cp, char (&out)[4]) {
  std::size_t n = 0;
  auto put = [&](unsigned v) { out[n++] = static_cast<char>(v); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
  return n;
}

void append_utf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, encode_utf8(cp, bytes));
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    auto d = decode_one(bytes, i, bad);
    if (!d) return false;
    i += d->length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    if (auto d = decode_one(bytes, i, bad)) {
      out.append(bytes.substr(i, d->length));
      i += d->length;
    } else {
      append_utf8(out, U'\uFFFD');
      // The maximal ill-formed prefix becomes one U+FFFD; it never takes a following lead byte.
      i += bad;
    }
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view utf8) {
  std::size_t bad = 0;
  // Leading: decode forwards.
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    auto d = decode_one(utf8, begin, bad);
    if (!d || !is_unicode_white_space(d->code_point)) break;
    begin += d->length;
  }
  // Trailing: step back to the start of each sequence.
  std::size_t end = utf8.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(utf8[start]) & 0xC0) == 0x80) --start;
    auto d = decode_one(utf8, start, bad);
    if (!d || start + d->length != end || !is_unicode_white_space(d->code_point)) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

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

std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace os
