#include "os/shell_quote.h"

namespace os {

std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";  // end the quote, an escaped quote, quote again
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::optional<std::string> shell_unquoted(std::string_view word) {
  if (word.empty()) return std::nullopt;
  std::string text;
  while (!word.empty()) {
    if (word.starts_with("\\'")) {  // a quote between two quoted runs
      text += '\'';
      word.remove_prefix(2);
      continue;
    }
    if (word.front() != '\'') return std::nullopt;
    const auto end = word.find('\'', 1);
    if (end == std::string_view::npos) return std::nullopt;
    text += word.substr(1, end - 1);
    word.remove_prefix(end + 1);
  }
  return text;
}

}  // namespace os
