/*
 * Joins a program and its arguments into one string; append_quoted_arg counts the run of
 * backslashes just read, since a run needs doubling only before a quotation mark.
 */
#include "os/win32/command_line.h"

namespace os::win32 {

void append_quoted_arg(std::wstring& out, std::wstring_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(L" \t") != std::wstring_view::npos;
  if (quote) out.push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else {
      // The run itself is already in `out`: for `a\"b` one backslash stands there and two more
      // follow, giving three.
      if (c == L'"') out.append(backslashes + 1, L'\\');  // double them, then escape the quote
      backslashes = 0;
    }
    out.push_back(c);
  }
  if (quote) {
    out.append(backslashes, L'\\');  // so the closing quote is not escaped
    out.push_back(L'"');
  }
}

std::wstring build_command_line(std::wstring_view program, const std::vector<std::wstring>& args) {
  std::wstring line;
  line.push_back(L'"');
  line.append(program);
  line.push_back(L'"');
  for (const auto& arg : args) {
    line.push_back(L' ');
    append_quoted_arg(line, arg);
  }
  return line;
}

}  // namespace os::win32
