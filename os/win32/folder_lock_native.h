#pragma once
// The lock of os/folder_lock.h in a folder this process holds open.

#include <filesystem>
#include <optional>

#include "os/folder_lock.h"

namespace os::win32 {

// `folder`: the path of a folder the caller holds open, so that it keeps naming that folder.
Result<std::optional<FolderLock>> lock_in_folder(const std::filesystem::path& folder,
                                                 const std::filesystem::path& name);

}  // namespace os::win32
