#pragma once
// The rules of JSON text that the check of a request (request.h) holds strings and numbers to,
// on the text in place: the bytes a string holds as they are, its escapes, the grammar of
// numbers and the range of their values.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace quill::host::json_text {

namespace detail {

// Eight bytes at a time: the lowest byte of a word that a string treats specially is found at
// once, which keeps a long string's check near the speed of memory and a short one's to a step.
constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t highs = 0x8080808080808080u;

// The high bit of each byte that is zero; exact for the lowest one, which is all that is used.
constexpr std::uint64_t zero_bytes(std::uint64_t w) { return (w - ones) & ~w & highs; }

constexpr std::uint64_t special_bytes(std::uint64_t w) {
  const std::uint64_t below_space = (w - 0x20 * ones) & ~w & highs;
  return below_space | zero_bytes(w ^ ('"' * ones)) | zero_bytes(w ^ ('\\' * ones)) | (w & highs);
}

constexpr bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

}  // namespace detail

// The length of the leading bytes of `raw` that a string holds as they are: printable ASCII
// other than '"' and '\'.
inline std::size_t plain_ascii_prefix(std::string_view raw) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; raw.size() - i >= 8; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, raw.data() + i, sizeof w);
      if (const std::uint64_t special = detail::special_bytes(w); special != 0) {
        return i + static_cast<std::size_t>(std::countr_zero(special)) / 8;
      }
    }
  }
  while (i < raw.size() && detail::plain(static_cast<unsigned char>(raw[i]))) ++i;
  return i;
}

// Appends the value of a string's text between its quotation marks, whose end and control
// characters were already checked; false on a bad escape or a lone surrogate.
bool unescape(std::string_view raw, std::string& out);

// The code point of the escape whose letter (past its backslash) is at `i` in `raw`, a
// surrogate pair whole, stepping past it; none when it is not one JSON allows (a lone or
// reversed surrogate among them).
std::optional<char32_t> escape(std::string_view raw, std::size_t& i);

// Where the number that starts at `at` ends by the grammar, and whether it is an integer (no
// fraction, no exponent); none when no number starts there.
struct NumberText {
  std::size_t end;
  bool integer;
};
// Inline: both readers call it for every number, most of which are a digit or two.
inline std::optional<NumberText> scan_number(std::string_view text, std::size_t at) {
  const auto is = [&](char c) { return at < text.size() && text[at] == c; };
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > start;
  };
  if (is('-')) ++at;
  if (is('0')) {
    ++at;
  } else if (!digits()) {
    return std::nullopt;
  }
  bool integer = true;
  if (is('.')) {
    ++at;
    if (!digits()) return std::nullopt;
    integer = false;
  }
  if (is('e') || is('E')) {
    ++at;
    if (is('+') || is('-')) ++at;
    if (!digits()) return std::nullopt;
    integer = false;
  }
  return NumberText{at, integer};
}

// Whether a number's text (already checked against the grammar) has a value as a double: one
// too large has none; one too small to tell from zero is zero. Read in place by from_chars.
bool fits_double(std::string_view text);

}  // namespace quill::host::json_text
