#pragma once
// The lock of os/folder_lock.h on a folder this process holds open.

#include <optional>

#include "os/folder_lock.h"
#include "os/win32/win32.h"

namespace os::win32 {

// `folder`: a handle to the folder with at least FILE_READ_ATTRIBUTES; it stays the caller's.
Result<std::optional<FolderLock>> lock_folder_handle(HANDLE folder);

}  // namespace os::win32
