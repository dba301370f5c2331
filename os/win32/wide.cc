/*
 * Converts between UTF-16 and WTF-8 one code point at a time. from_wide joins surrogate pairs and,
 * by its lossy flag, keeps or replaces unpaired ones; wide_from_wtf8 goes the other way and splits
 * code points above U+FFFF into pairs again.
 */
#include "os/win32/wide.h"

#include <cstdint>

#include "os/text.h"

namespace os::win32 {
namespace {

bool is_high(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::string from_wide(std::wstring_view wide, bool lossy) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t u = static_cast<std::uint16_t>(wide[i]);
    if (is_high(u) && i + 1 < wide.size() && is_low(static_cast<std::uint16_t>(wide[i + 1]))) {
      const std::uint32_t low = static_cast<std::uint16_t>(wide[++i]);
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    } else if (lossy && (is_high(u) || is_low(u))) {
      u = 0xFFFD;
    }
    append_utf8(out, static_cast<char32_t>(u));
  }
  return out;
}

}  // namespace

std::string wtf8_from_wide(std::wstring_view wide) { return from_wide(wide, false); }
std::string utf8_lossy_from_wide(std::wstring_view wide) { return from_wide(wide, true); }

std::wstring wide_from_wtf8(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  auto byte = [&](std::size_t i) -> std::uint32_t { return static_cast<std::uint8_t>(s[i]); };
  // The bounds test comes first, so a sequence cut off by the end of the input fails its branch
  // instead of reading past it.
  auto cont = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  for (std::size_t i = 0; i < s.size();) {
    const std::uint32_t b = byte(i);
    std::uint32_t cp;
    if (b < 0x80) {
      cp = b;
      i += 1;
    } else if ((b & 0xE0) == 0xC0 && cont(i + 1)) {
      cp = ((b & 0x1F) << 6) | (byte(i + 1) & 0x3F);
      i += 2;
    } else if ((b & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
      cp = ((b & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
      i += 3;
    } else if ((b & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      cp = ((b & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
           (byte(i + 3) & 0x3F);
      i += 4;
    } else {
      cp = 0xFFFD;  // not WTF-8 at all; cannot come from wtf8_from_wide
      // Only one byte is skipped, so decoding resumes at the very next byte.
      i += 1;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      // An encoded lone surrogate passes through here unchanged.
      out.push_back(static_cast<wchar_t>(cp));
    }
  }
  return out;
}

}  // namespace os::win32
