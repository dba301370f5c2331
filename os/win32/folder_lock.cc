#include "os/folder_lock.h"

#include <cstdint>
#include <cwchar>
#include <string>
#include <utility>

#include "os/win32/folder_lock_native.h"
#include "os/win32/handle.h"
#include "os/win32/long_path.h"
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

namespace {

// FNV-1a over the name's UTF-16 units, with two offsets for 128 bits between them.
std::uint64_t name_hash(const std::wstring& text, std::uint64_t offset) {
  std::uint64_t hash = offset;
  for (const wchar_t unit : text) {
    hash ^= static_cast<std::uint64_t>(unit);
    hash *= 1099511628211ull;
  }
  return hash;
}

// The mutex name of the folder: its volume serial number and file index, or where the volume
// gives no index (some network shares give 0), its final path, case-folded as the system
// compares names.
Result<std::wstring> lock_name(HANDLE folder) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder, &info)) return std::unexpected(last_system_error());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::unexpected(IoError::system(ERROR_DIRECTORY));
  }
  wchar_t name[96];
  if (info.nFileIndexHigh != 0 || info.nFileIndexLow != 0) {
    std::swprintf(name, sizeof name / sizeof name[0], L"Global\\quill-folder-lock-%08lx-%08lx%08lx",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh),
                  static_cast<unsigned long>(info.nFileIndexLow));
    return std::wstring(name);
  }
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(folder, final_path.data(),
                                                static_cast<DWORD>(final_path.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::unexpected(last_system_error());
    const bool fits = n < final_path.size();
    final_path.resize(n);
    if (fits) break;
  }
  ::CharUpperBuffW(final_path.data(), static_cast<DWORD>(final_path.size()));
  std::swprintf(name, sizeof name / sizeof name[0],
                L"Global\\quill-folder-lock-path-%016llx%016llx",
                static_cast<unsigned long long>(name_hash(final_path, 14695981039346656037ull)),
                static_cast<unsigned long long>(name_hash(final_path, 1469598103934665603ull)));
  return std::wstring(name);
}

}  // namespace

Result<std::optional<FolderLock>> win32::lock_folder_handle(HANDLE folder) {
  const auto name = lock_name(folder);
  if (!name) return std::unexpected(name.error());
  // Not inheritable: a started program must never keep the lock.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name->c_str());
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

Result<std::optional<FolderLock>> try_lock_folder(const std::filesystem::path& dir) {
  if (dir.empty()) return std::unexpected(IoError::system(ERROR_PATH_NOT_FOUND));
  // The folder's identity, not its spelling: a short name, another letter case or a linked
  // folder all lead to the same mutex.
  Handle folder(::CreateFileW(win32::api_path(dir).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid()) return std::unexpected(last_system_error());
  return win32::lock_folder_handle(folder.get());
}

}  // namespace os
