#include "os/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/posix/fd.h"

namespace os {

Result<std::string> read_private_file(const std::filesystem::path& path) {
  posix::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::unexpected(last_system_error());
  // Check what was opened, not the name, so the file cannot be swapped in between.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_system_error());
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(IoError::custom(ErrorKind::InvalidData, "not a regular file"));
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(IoError::system(EACCES));
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace os
