// The rules of JSON text the request check holds strings and numbers to: escapes, and numbers
// read in place.

#include "json/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "os/text.h"

namespace quill::host::json_text {

namespace {

std::optional<char32_t> hex4(std::string_view raw, std::size_t& i) {
  if (raw.size() - i < 4) return std::nullopt;
  char32_t value = 0;
  for (const char c : raw.substr(i, 4)) {
    const char lower = static_cast<char>(c | 0x20);
    if (c >= '0' && c <= '9') {
      value = value * 16 + static_cast<char32_t>(c - '0');
    } else if (lower >= 'a' && lower <= 'f') {
      value = value * 16 + static_cast<char32_t>(lower - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  i += 4;
  return value;
}

// For a number from_chars found out of range: whether it is too small rather than too large,
// that is whether its first significant digit stands right of the decimal point once the
// exponent is applied.
bool too_small(std::string_view text) {
  std::size_t i = text[0] == '-';
  const auto digit = [&] { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  std::int64_t place = 0;  // of the first significant digit: 1 for units
  if (text[i] != '0') {
    for (; digit(); ++i) ++place;
  } else if (++i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] == '0'; ++i) --place;
  }
  while (digit() || (i < text.size() && text[i] == '.')) ++i;
  if (i < text.size()) {  // the exponent, held back from overflow
    const bool negative = text[++i] == '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    std::int64_t exponent = 0;
    for (; digit(); ++i)
      exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 1 << 30);
    place += negative ? -exponent : exponent;
  }
  return place <= 0;
}

}  // namespace

std::optional<char32_t> escape(std::string_view raw, std::size_t& i) {
  if (i >= raw.size()) return std::nullopt;
  switch (raw[i++]) {
    case '"':
    case '\\':
    case '/':
      return raw[i - 1];
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'u':
      break;
    default:
      return std::nullopt;
  }
  const auto unit = hex4(raw, i);
  if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return std::nullopt;
  if (*unit < 0xD800 || *unit > 0xDBFF) return unit;
  if (raw.substr(i, 2) != "\\u") return std::nullopt;
  i += 2;
  const auto low = hex4(raw, i);
  if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
  return 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
}

bool unescape(std::string_view raw, std::string& out) {
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t backslash = raw.find('\\', i);
    out.append(raw.substr(i, backslash - i));
    if (backslash == std::string_view::npos) break;
    i = backslash + 1;
    const auto code = escape(raw, i);
    if (!code) return false;
    os::append_utf8(out, *code);
  }
  return true;
}

bool fits_double(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error != std::errc::result_out_of_range || too_small(text);
}

}  // namespace quill::host::json_text
