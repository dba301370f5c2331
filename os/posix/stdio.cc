/*
 * Reads standard input and writes standard output directly through the system calls, with no
 * buffering, starting again when a signal interrupts.
 */
#include "os/stdio.h"

#include <unistd.h>

#include <cerrno>

namespace os {

Result<std::size_t> read_stdin(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    // 0 means the end of input, or an empty buffer.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
}

Status write_stdout(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    // A write may be partial: if 4 of 10 bytes go out, the next pass sends the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace os
