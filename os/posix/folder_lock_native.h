#pragma once
// The lock of os/folder_lock.h on a folder this process has opened itself.

#include <optional>

#include "os/folder_lock.h"
#include "os/posix/fd.h"

namespace os::posix {

// `fd` must be an open file description of its own: the lock lives and dies with it.
Result<std::optional<FolderLock>> lock_descriptor(Fd fd);

}  // namespace os::posix
