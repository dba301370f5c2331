#include "os/posix/copy_content.h"

#include <unistd.h>
#if QUILL_HAVE_FICLONE
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#if QUILL_HAVE_LINUX_SENDFILE
#include <sys/sendfile.h>
#endif

#include <cerrno>
#include <optional>

#include "os/posix/portable.h"

namespace os::posix {

namespace {

[[maybe_unused]] constexpr std::size_t kKernelChunk = std::size_t{1} << 30;

// The kernel's copies: copy_file_range shares or copies blocks on the file system itself,
// sendfile still avoids user-space buffers. Each gives nothing back when this system or this
// pair of files does not allow it, and the next way goes on from where it stopped.
#if QUILL_HAVE_COPY_FILE_RANGE
std::optional<Status> copy_by_range(int in, int out) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kKernelChunk, 0);
    if (n > 0) continue;
    if (n == 0) return Status{};
    if (errno == EINTR) continue;
    if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
        errno == EPERM) {
      return std::nullopt;
    }
    return std::unexpected(last_system_error());
  }
}
#endif

#if QUILL_HAVE_LINUX_SENDFILE
std::optional<Status> copy_by_sendfile(int in, int out) {
  for (;;) {
    const ssize_t n = ::sendfile(out, in, nullptr, kKernelChunk);
    if (n > 0) continue;
    if (n == 0) return Status{};
    if (errno == EINTR) continue;
    if (errno == ENOSYS || errno == EINVAL) return std::nullopt;
    return std::unexpected(last_system_error());
  }
}
#endif

#if QUILL_HAVE_FICLONE
// `out` made to share all of `in`'s blocks; nothing when the file system or this pair of files
// does not allow it.
std::optional<Status> clone(int in, int out) {
  if (::ioctl(out, FICLONE, in) == 0) return Status{};
  if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV || errno == EINVAL ||
      errno == EPERM || errno == ENOSYS || errno == ETXTBSY) {
    return std::nullopt;
  }
  return std::unexpected(last_system_error());
}
#endif

// The whole of `fd` from its start, its offset left as it is.
[[maybe_unused]] Status pread_pieces(int fd, const PieceSink& piece) {
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    if (n == 0) return {};
    piece(std::string_view(buffer, static_cast<std::size_t>(n)));
    at += n;
  }
}

}  // namespace

Status copy_content_handed(int in, int out, const PieceSink& staged) {
#if QUILL_HAVE_FICLONE
  if (auto cloned = clone(in, out)) {
    if (!*cloned) return *cloned;
    return pread_pieces(out, staged);
  }
#endif
  return portable::copy_by_buffer(in, out, &staged);
}

Status copy_content(int in, int out) {
#if QUILL_HAVE_COPY_FILE_RANGE
  if (auto copied = copy_by_range(in, out)) return *copied;
#endif
#if QUILL_HAVE_LINUX_SENDFILE
  if (auto copied = copy_by_sendfile(in, out)) return *copied;
#endif
  return portable::copy_by_buffer(in, out);
}

}  // namespace os::posix
