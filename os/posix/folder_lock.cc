#include "os/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "os/posix/folder_lock_native.h"
#include "os/text.h"

namespace os {

struct FolderLock::Native {
  static FolderLock adopt(int fd, int folder, const std::filesystem::path& name) {
    FolderLock lock;
    lock.handle_ = fd;
    lock.folder_ = folder;
    lock.name_ = name;
    return lock;
  }
};

FolderLock::FolderLock(FolderLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      folder_(std::exchange(other.folder_, -1)),
      name_(std::move(other.name_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
    folder_ = std::exchange(other.folder_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

FolderLock::~FolderLock() { release(); }

// The file goes while it is still locked: a process waiting on it finds, once it has the lock,
// that the name no longer leads to it, and starts again. Closing drops the lock.
void FolderLock::release() {
  if (handle_ < 0) return;
  const int fd = static_cast<int>(handle_);
  const int folder = static_cast<int>(folder_);
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) == 0 &&
      ::fstatat(folder, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    ::unlinkat(folder, name_.c_str(), 0);
  }
  ::close(fd);
  ::close(folder);
  handle_ = -1;
  folder_ = -1;
}

Result<std::optional<FolderLock>> posix::lock_in_folder(int folder,
                                                        const std::filesystem::path& name) {
  // Opened for writing, created for its maker alone: an account that may only read the folder
  // can neither make it nor open it, so it cannot hold the lock.
  constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (int attempt = 0; attempt < 16; ++attempt) {
    Fd fd(::openat(folder, name.c_str(), kFlags, 0600));
    // Another account's lock file, say, left by a run that was killed.
    if (!fd.valid()) return std::unexpected(last_system_error().about(display_text(name)));
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return std::unexpected(last_system_error());
    if (!S_ISREG(opened.st_mode)) {
      return std::unexpected(IoError::custom(
          ErrorKind::InvalidData, display_text(name) + " is not an update lock; left alone"));
    }
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return std::optional<FolderLock>();
      if (errno != EINTR) return std::unexpected(last_system_error());
    }
    // The holder before this one deletes the file as it lets go: locked after that, this is
    // a file no longer named, and the name must be opened again.
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
      continue;
    }
    const int own_folder = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (own_folder < 0) return std::unexpected(last_system_error());
    return std::optional<FolderLock>(FolderLock::Native::adopt(fd.release(), own_folder, name));
  }
  return std::optional<FolderLock>();  // taken and let go over and over: another holds it
}

Result<std::optional<FolderLock>> try_lock_folder(const std::filesystem::path& dir,
                                                  const std::filesystem::path& name) {
  const std::filesystem::path opened = dir.empty() ? std::filesystem::path(".") : dir;
  posix::Fd folder(::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return std::unexpected(last_system_error());
  return posix::lock_in_folder(folder.get(), name);
}

}  // namespace os
