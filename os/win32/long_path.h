#pragma once
// Paths as the Windows API takes them beyond MAX_PATH (260) characters: every path the OS
// layer hands to the system goes through api_path(). The programs' manifest declares them
// long-path aware, which is enough only where the machine enables long paths; the \\?\ form
// works everywhere.

#include <cstddef>
#include <filesystem>
#include <string>

namespace os::win32 {

// From this many characters on, a path is too long for some calls: CreateDirectoryW leaves room
// for an 8.3 file name below MAX_PATH (260), and a process start takes neither a program nor a
// working directory that long, nor their \\?\ form.
constexpr std::size_t kLongPathFrom = 260 - 12;

// The path as the system resolves one without the \\?\ prefix, which turns that off: relative
// and drive-relative paths against the working directories, "/" read as "\", "." and ".."
// taken out, not above the root. A path with a \\?\ or \\.\ prefix comes back unchanged, and
// so does one the system cannot resolve.
std::wstring resolved_path(const std::filesystem::path& path);

// The extended form of the resolved path: a drive path becomes \\?\C:\..., a UNC path
// \\?\UNC\server\share\....
std::wstring extended_path(const std::filesystem::path& path);

// What to pass to the system: the path as given while its resolved form is shorter than
// kLongPathFrom, else its extended form.
std::wstring api_path(const std::filesystem::path& path);

}  // namespace os::win32
