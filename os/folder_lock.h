#pragma once
// An exclusive lock on a folder, between processes: one holder at a time, whoever it runs as.
// The system drops it when the holder ends, however it ends, and it leaves nothing in the
// folder (POSIX: flock on the opened folder; Windows: a named mutex derived from the folder's
// identity on its volume, so two spellings of one folder name one lock).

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
  std::intptr_t handle_ = -1;
};

// Takes the lock without waiting: absent while another process holds it. The handle is never
// inherited by a started program. Fails when the folder cannot be opened.
Result<std::optional<FolderLock>> try_lock_folder(const std::filesystem::path& dir);

// The same on a folder already opened: the lock is on what was opened, whatever its path
// names by now. (Windows: where the volume gives no file index, the name comes from the
// folder's final path, case-folded.)
class OpenedFolder;
Result<std::optional<FolderLock>> try_lock_folder(const OpenedFolder& folder);

}  // namespace os
