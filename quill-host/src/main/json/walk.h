#pragma once
// Steps over text the request check has passed, forward only: every string, number, literal
// and container in it is complete, so a step needs no bounds of its own but the text's end.

#include <cstddef>
#include <string_view>

namespace quill::host::json_walk {

inline bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_container(char c) { return c == '{' || c == '['; }

// No byte above the space is white space: most calls look at one byte.
inline std::size_t skip_white_space(std::string_view text, std::size_t at) {
  while (at < text.size() && static_cast<unsigned char>(text[at]) <= ' ' &&
         is_white_space(text[at])) {
    ++at;
  }
  return at;
}

// Where the string whose opening quotation mark is at `at` ends (past its closing one): at the
// first quotation mark after an even run of backslashes.
inline std::size_t string_end(std::string_view text, std::size_t at) {
  // Most strings are names of a few bytes, found without a call.
  std::size_t near = at + 1;
  while (near < text.size() && near < at + 16 && text[near] != '"') ++near;
  for (std::size_t quote = near < text.size() && text[near] == '"' ? near : text.find('"', near);;
       quote = text.find('"', quote + 1)) {
    std::size_t slashes = 0;
    while (text[quote - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) return quote + 1;
  }
}

// Where the string, number or literal that starts at `at` ends. A number or literal is followed
// by white space, a comma or a closing bracket; '+' is the lowest byte that is part of one.
inline std::size_t scalar_end(std::string_view text, std::size_t at) {
  if (text[at] == '"') return string_end(text, at);
  while (at < text.size() && static_cast<unsigned char>(text[at]) >= '+' && text[at] != ',' &&
         text[at] != '}' && text[at] != ']') {
    ++at;
  }
  return at;
}

}  // namespace quill::host::json_walk
