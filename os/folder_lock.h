#pragma once
// An exclusive lock on a folder, between processes: one holder at a time, and only an account
// that can change the folder can hold it. It is a lock file of the caller's naming in the
// folder, reached through the opened folder and opened for writing, that only its maker can
// open (POSIX: created 0600, never through a link, and locked with flock; Windows: shared with
// no other opening, with an ACL that grants only its maker, SYSTEM and Administrators, and
// deleted by the system when its handle closes), so that an account that may only read the
// folder can neither create it nor hold it open. The system drops the lock when the holder
// ends, however it ends; the holder deletes the file as it lets go (on POSIX one that was
// killed leaves it, and the next holder takes it over).

#include <cstdint>
#include <filesystem>
#include <optional>

#include "os/error.h"

namespace os {

class FolderLock {
 public:
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Opaque system handle; only the platform implementation looks inside.
  struct Native;

 private:
  friend struct Native;
  FolderLock() = default;
  void release();
  std::intptr_t handle_ = -1;  // the lock file
  std::intptr_t folder_ = -1;  // POSIX: the folder, to delete the lock file in as it lets go
  std::filesystem::path name_;
};

// Takes the lock of the folder through the lock file `name` without waiting: absent while
// another process holds it. The handle is never inherited by a started program. Fails when the
// folder cannot be opened, and with a permission-denied error when this account cannot create
// or open the lock file: it cannot change the folder.
Result<std::optional<FolderLock>> try_lock_folder(const std::filesystem::path& dir,
                                                  const std::filesystem::path& name);

// The same on a folder already opened: the lock file is reached through the opening, whatever
// the folder's path names by now.
class OpenedFolder;
Result<std::optional<FolderLock>> try_lock_folder(const OpenedFolder& folder,
                                                  const std::filesystem::path& name);

}  // namespace os
