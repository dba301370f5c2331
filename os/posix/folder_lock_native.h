#pragma once
// The lock of os/folder_lock.h in a folder this process has opened itself.

#include <filesystem>
#include <optional>

#include "os/folder_lock.h"
#include "os/posix/fd.h"

namespace os::posix {

// `folder` stays the caller's; the lock keeps a descriptor of its own.
Result<std::optional<FolderLock>> lock_in_folder(int folder, const std::filesystem::path& name);

}  // namespace os::posix
