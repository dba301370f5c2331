#pragma once
// One word for the POSIX shell, whatever it holds, and reading such a word back. Portable: the
// Windows build writes scripts for Flatpak browsers too.

#include <optional>
#include <string>
#include <string_view>

namespace os {

// Single quotes around `text`, each ' inside written as '\''.
std::string shell_quoted(std::string_view text);

// The text of a word that shell_quoted wrote; absent for anything else.
std::optional<std::string> shell_unquoted(std::string_view word);

}  // namespace os
