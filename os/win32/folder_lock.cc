#include "os/folder_lock.h"

#include <cwchar>
#include <utility>

#include "os/win32/handle.h"
#include "os/win32/win32.h"

namespace os {

using win32::Handle;

struct FolderLock::Native {
  static HANDLE mutex(const FolderLock& lock) { return reinterpret_cast<HANDLE>(lock.handle_); }
  static FolderLock adopt(HANDLE mutex) {
    FolderLock lock;
    lock.handle_ = reinterpret_cast<std::intptr_t>(mutex);
    return lock;
  }
  static void release(FolderLock& lock) {
    if (lock.handle_ == -1) return;
    ::ReleaseMutex(mutex(lock));
    ::CloseHandle(mutex(lock));
    lock.handle_ = -1;
  }
};

FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    Native::release(*this);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() { Native::release(*this); }

Result<std::optional<FolderLock>> try_lock_folder(const std::filesystem::path& dir) {
  if (dir.empty()) return std::unexpected(IoError::system(ERROR_PATH_NOT_FOUND));
  // The folder's identity, not its spelling: a short name, another letter case or a linked
  // folder all lead to the same mutex.
  Handle folder(::CreateFileW(dir.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid()) return std::unexpected(last_system_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.get(), &info)) {
    return std::unexpected(last_system_error());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::unexpected(IoError::system(ERROR_DIRECTORY));
  }
  wchar_t name[64];
  std::swprintf(name, sizeof name / sizeof name[0], L"Global\\quill-folder-lock-%08lx-%08lx%08lx",
                static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  // Not inheritable: a started program must never keep the lock.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) {
    // Another user's process holds the mutex open, so its update is running.
    if (::GetLastError() == ERROR_ACCESS_DENIED) return std::optional<FolderLock>();
    return std::unexpected(last_system_error());
  }
  switch (::WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its holder ended without letting go: the lock is free
      return std::optional<FolderLock>(FolderLock::Native::adopt(mutex));
    case WAIT_TIMEOUT:
      ::CloseHandle(mutex);
      return std::optional<FolderLock>();
    default: {
      IoError error = last_system_error();
      ::CloseHandle(mutex);
      return std::unexpected(std::move(error));
    }
  }
}

}  // namespace os
