#pragma once
// The system's rules for paths given as text: what counts as absolute, how a component is
// joined on, and where a user's configuration lives.

#include <filesystem>
#include <optional>

namespace os {

// Windows: a drive letter followed by a root separator, a UNC path (two separators, a server and
// a share) or a path beginning with \\?\ or \\.\ ; a rooted path without a drive and a drive
// without a root are not absolute. POSIX: a path beginning with '/'.
bool is_absolute_path(const std::filesystem::path& path);

// `base` followed by `component` as one more component. The separator ('\' on Windows, '/' on
// POSIX) is left out after an empty base, after a base that ends in a separator and, on Windows,
// after a bare drive such as "C:".
std::filesystem::path join_path(const std::filesystem::path& base,
                                const std::filesystem::path& component);

// Whether the path names an existing directory, following symbolic links.
bool is_existing_directory(const std::filesystem::path& path);

// The per-user folder for configuration beside the temporary directory, where the system has
// one: POSIX $XDG_CONFIG_HOME when set and absolute, else $HOME/.config when $HOME is absolute.
// Windows: none (its configuration folder comes from APPDATA, which callers read themselves).
std::optional<std::filesystem::path> user_config_home();

}  // namespace os
