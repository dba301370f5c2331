#include "os/folder_lock.h"

#include "os/text.h"

// <sddl.h> needs <windows.h> before it.
#include "os/win32/win32.h"

#include <sddl.h>

#include <array>
#include <string>
#include <utility>

#include "os/win32/folder_lock_native.h"
#include "os/win32/handle.h"
#include "os/win32/long_path.h"

namespace os {

using win32::Handle;

struct FolderLock::Native {
  static FolderLock adopt(HANDLE file) {
    FolderLock lock;
    lock.handle_ = reinterpret_cast<std::intptr_t>(file);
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

// The file was opened to be deleted on close: closing lets go and deletes it.
void FolderLock::release() {
  if (handle_ == -1) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

namespace {

// The ACL of a lock file: its maker, SYSTEM and Administrators, inheriting nothing from the
// folder, whose readers must not be able to open it.
Result<std::wstring> lock_file_acl() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return std::unexpected(last_system_error());
  }
  Handle owned(token);
  std::array<BYTE, sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE> buffer{};
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                             &size)) {
    return std::unexpected(last_system_error());
  }
  wchar_t* sid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
    return std::unexpected(last_system_error());
  }
  std::wstring acl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + std::wstring(sid) + L")";
  ::LocalFree(sid);
  return acl;
}

}  // namespace

Result<std::optional<FolderLock>> win32::lock_in_folder(const std::filesystem::path& folder,
                                                        const std::filesystem::path& name) {
  const auto acl = lock_file_acl();
  if (!acl) return std::unexpected(acl.error());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(acl->c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return std::unexpected(last_system_error());
  }
  // Not inheritable: a started program must never keep the lock.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const std::wstring file = win32::api_path(folder / name);
  // Shared with no other opening that reads, writes or deletes it, so that while it is open
  // no one else can open it; deleted by the system once closed, however the holder ends.
  HANDLE lock =
      ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, &attributes,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  const DWORD error = ::GetLastError();
  ::LocalFree(descriptor);
  if (lock != INVALID_HANDLE_VALUE)
    return std::optional<FolderLock>(FolderLock::Native::adopt(lock));
  if (error == ERROR_SHARING_VIOLATION) return std::optional<FolderLock>();
  // A lock file that stands but cannot be opened is held by an account whose file this one
  // may not open, or is being deleted as its holder lets go; without one, this account could
  // not make it in the folder.
  if (error == ERROR_ACCESS_DENIED &&
      ::GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return std::optional<FolderLock>();
  }
  return std::unexpected(IoError::system(static_cast<int>(error)).about(display_text(name)));
}

Result<std::optional<FolderLock>> try_lock_folder(const std::filesystem::path& dir,
                                                  const std::filesystem::path& name) {
  if (dir.empty()) return std::unexpected(IoError::system(ERROR_PATH_NOT_FOUND));
  const DWORD attributes = ::GetFileAttributesW(win32::api_path(dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_system_error());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::unexpected(IoError::system(ERROR_DIRECTORY));
  }
  return win32::lock_in_folder(dir, name);
}

}  // namespace os
