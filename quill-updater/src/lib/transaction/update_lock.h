#pragma once
// One update of an install at a time: the update lock, a lock file (os/folder_lock.h) in the
// folder whose files a swap replaces, taken on that folder as its FileOps opened it. Every way
// into the transaction, the repair and the stamp needs it held and fails without it.

#include <chrono>

#include "os/error.h"
#include "transaction/file_ops.h"

namespace quill::updater {

// How long an update waits for another update of the same install to end, as for a held file.
inline constexpr std::chrono::milliseconds kUpdateLockWait{20000};

// Takes the lock of `ops`' folder, waiting up to `wait` for another update to let it go, and
// holds it while `ops` (or `also`, a second folder of the same install that the update changes:
// a bundle's Contents) is there. A folder that was not there has nothing to swap or mend and
// needs none. Fails with a permission-denied error when this account cannot change the folder.
os::Status lock_for_update(FileOps& ops, FileOps* also = nullptr,
                           std::chrono::milliseconds wait = kUpdateLockWait);

// The failure of a way in that finds the lock not held.
os::IoError not_locked(const FileOps& ops);

}  // namespace quill::updater
