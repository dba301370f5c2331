#pragma once
// Reading a small file that tells this program where to send its secrets. On POSIX another
// local user must not be able to plant or change it, so only a regular file owned by this user
// and not writable by others, nor by its group unless that is the user's private group (umask
// 002 gives such users 0664 files), is read, a symbolic link is not followed and the open
// never blocks (a FIFO in its place is refused, not waited on). On Windows the per-user profile
// already keeps other users out: a regular file read. Either way a file past `limit` bytes is
// refused ("too large: ...") having read at most one byte past it.

#include <cstddef>
#include <filesystem>
#include <string>

#include "os/error.h"

namespace os {

Result<std::string> read_private_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace os
