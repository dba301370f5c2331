/*
 * Opens a file without following a final link or waiting on a FIFO, and has read_regular judge the
 * opened file itself, answering EACCES when is_users_own says no.
 */
#include "os/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/posix/fd.h"

namespace os {

Result<std::string> read_private_file(const std::filesystem::path& path, std::size_t limit) {
  posix::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::unexpected(last_system_error());
  return posix::read_regular(fd.get(), limit, [](const struct stat& st) -> Status {
    if (!posix::is_users_own(st)) return std::unexpected(IoError::system(EACCES));
    return {};
  });
}

}  // namespace os
