/*
 * Reads a whole regular file into a string. read_regular_file opens the path, and
 * posix::read_regular checks the open descriptor, asks the optional `accept` and hands read_within
 * the size, the limit and a reader.
 */
#include "os/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/posix/fd.h"

namespace os {

Result<std::string> posix::read_regular(int fd, std::size_t limit,
                                        const std::function<Status(const struct stat&)>& accept) {
  // Check what was opened, not the name, so the file cannot be swapped in between.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_system_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_regular_file());
  if (accept) {
    if (auto accepted = accept(st); !accepted) return std::unexpected(accepted.error());
  }
  return read_within(static_cast<std::uintmax_t>(st.st_size), limit,
                     [fd](char* buffer, std::size_t room) -> Result<std::size_t> {
                       // A read interrupted by a signal is repeated; 0 is passed on and means the
                       // end of the file.
                       for (;;) {
                         const ssize_t n = ::read(fd, buffer, room);
                         if (n >= 0) return static_cast<std::size_t>(n);
                         if (errno != EINTR) return std::unexpected(last_system_error());
                       }
                     });
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, which read_regular then
  // refuses. Links are followed.
  posix::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::unexpected(last_system_error());
  return posix::read_regular(fd.get(), limit);
}

}  // namespace os
