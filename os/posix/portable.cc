#include "os/posix/portable.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "os/posix/fd.h"

namespace os::posix::portable {

namespace {

bool add_fd_flag(int fd, int flag) {
  // Reads the flags first, as F_SETFD replaces the whole set.
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | flag) == 0;
}

bool add_status_flag(int fd, int flag) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | flag) == 0;
}

// Closes `fd` keeping the errno that made us give it up.
int close_failed(int fd) {
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

}  // namespace

Status pipe_cloexec(int fds[2]) {
  if (::pipe(fds) != 0) return std::unexpected(last_system_error());
  if (!add_fd_flag(fds[0], FD_CLOEXEC) || !add_fd_flag(fds[1], FD_CLOEXEC)) {
    // Taken before the closes, which may overwrite errno.
    const IoError error = last_system_error();
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected(error);
  }
  return {};
}

int socket_cloexec(int domain, int type, bool nonblocking) {
  const int fd = ::socket(domain, type, 0);
  if (fd < 0) return -1;
  if (!add_fd_flag(fd, FD_CLOEXEC) || (nonblocking && !add_status_flag(fd, O_NONBLOCK))) {
    // The caller gets no descriptor on failure, so a half-prepared socket is closed here.
    return close_failed(fd);
  }
  return fd;
}

int accept_cloexec(int listener) {
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return -1;
  if (!add_fd_flag(fd, FD_CLOEXEC)) return close_failed(fd);
  return fd;
}

Status copy_by_buffer(int in, int out, const PieceSink* written) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    const std::string_view read(buffer, static_cast<std::size_t>(n));
    if (auto wrote = write_all(out, read); !wrote) return wrote;
    // Runs only after write_all has succeeded, so the sink never sees bytes that did not reach
    // `out`.
    if (written) (*written)(read);
  }
}

void cloexec_from(int first) {
  // Only async-signal-safe calls after a fork: a fixed bound rather than the limit's look-up.
  for (int fd = first; fd < 65536; ++fd) add_fd_flag(fd, FD_CLOEXEC);
}

}  // namespace os::posix::portable
