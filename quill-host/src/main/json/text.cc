#include "json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "os/text.h"

namespace quill::host::json_text {

namespace {

std::optional<char32_t> hex4(std::string_view raw, std::size_t& i) {
  if (raw.size() - i < 4) return std::nullopt;
  char32_t value = 0;
  for (int n = 0; n < 4; ++n) {
    const char c = raw[i++];
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<char32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<char32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<char32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

}  // namespace

bool valid_utf8_runs(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size();) {
    if (static_cast<unsigned char>(raw[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < raw.size() && static_cast<unsigned char>(raw[end]) >= 0x80) ++end;
    if (!os::is_valid_utf8(raw.substr(i, end - i))) return false;
    i = end;
  }
  return true;
}

bool unescape(std::string_view raw, std::string& out) {
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t backslash = raw.find('\\', i);
    out.append(raw.substr(i, backslash - i));
    if (backslash == std::string_view::npos) break;
    i = backslash + 1;
    const char e = raw[i++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto unit = hex4(raw, i);
        if (!unit) return false;
        char32_t code = *unit;
        if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a lone low surrogate
        if (code >= 0xD800 && code <= 0xDBFF) {
          if (raw.substr(i, 2) != "\\u") return false;
          i += 2;
          auto low = hex4(raw, i);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
          code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        }
        os::append_utf8(out, code);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

std::optional<nlohmann::json> number_value(std::string_view text, bool integer) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (integer) {
    if (*first != '-') {
      nlohmann::json::number_unsigned_t u = 0;
      if (std::from_chars(first, last, u).ec == std::errc()) return nlohmann::json(u);
    } else {
      nlohmann::json::number_integer_t i = 0;
      if (std::from_chars(first, last, i).ec == std::errc()) return nlohmann::json(i);
    }
  }
  // Fractions, exponents and integers too large for 64 bits become doubles; a number beyond
  // the double range has no value to keep.
  const std::string copy(first, last);
  const double d = std::strtod(copy.c_str(), nullptr);
  if (!std::isfinite(d)) return std::nullopt;
  return nlohmann::json(d);
}

}  // namespace quill::host::json_text
