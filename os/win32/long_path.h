#pragma once
// Paths as the Windows API takes them beyond MAX_PATH (260) characters: every path the OS
// layer hands to the system goes through api_path(). The programs' manifest declares them
// long-path aware, which is enough only where the machine enables long paths; the \\?\ form
// works everywhere.

#include <filesystem>
#include <string>

namespace os::win32 {

// The extended form of an absolute path: a drive path becomes \\?\C:\..., a UNC path
// \\?\UNC\server\share\..., resolved first as the system resolves a path without the prefix
// ("/" read as "\", "." and ".." taken out, not above the root), since the prefix turns that
// off. A path that already has a \\?\ or \\.\ prefix, and a relative one, come back unchanged.
std::wstring extended_path(const std::filesystem::path& path);

// What to pass to the system: the path itself while it is short enough for every call (a new
// folder's name must leave room for an 8.3 file name), else its extended form.
std::wstring api_path(const std::filesystem::path& path);

}  // namespace os::win32
