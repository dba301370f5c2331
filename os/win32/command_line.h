#pragma once
// Building a Windows command line that the child's C runtime splits back into the same
// arguments.

#include <string>
#include <string_view>
#include <vector>

namespace os::win32 {

// Appends one argument: quoted when it holds a blank or tab or is empty; quotation marks and
// the backslashes before them are escaped either way.
void append_quoted_arg(std::wstring& command_line, std::wstring_view arg);

// The program in double quotes, then each argument after a single blank.
std::wstring build_command_line(std::wstring_view program, const std::vector<std::wstring>& args);

}  // namespace os::win32
