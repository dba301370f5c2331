#include "os/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "os/posix/folder_lock_native.h"

namespace os {

struct FolderLock::Native {
  static FolderLock adopt(int fd) {
    FolderLock lock;
    lock.handle_ = fd;
    return lock;
  }
};

FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

// Closing the descriptor drops the lock.
FolderLock::~FolderLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<std::optional<FolderLock>> posix::lock_descriptor(Fd fd) {
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FolderLock>();
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
  return std::optional<FolderLock>(FolderLock::Native::adopt(fd.release()));
}

Result<std::optional<FolderLock>> try_lock_folder(const std::filesystem::path& dir) {
  const std::filesystem::path opened = dir.empty() ? std::filesystem::path(".") : dir;
  posix::Fd fd(::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_system_error());
  return posix::lock_descriptor(std::move(fd));
}

}  // namespace os
