#include "os/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size > limit) return std::unexpected(too_large(size, limit));
  // One byte past the limit tells a file that grew since.
  std::string content(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == content.size()) {
      if (got > limit) return std::unexpected(too_large(got, limit));
      content.resize(std::min(limit - got, got) + got + 1);
    }
    const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  content.resize(got);
  return content;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  posix::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::unexpected(last_system_error());
  return posix::read_regular(fd.get(), limit);
}

}  // namespace os
