/*
 * Takes the update lock by polling until it is free or the deadline passes, and stores it behind a
 * shared pointer, so that two FileOps can hold the same lock.
 */
#include "transaction/update_lock.h"

#include <memory>
#include <optional>

#include "os/process.h"
#include "os/text.h"
#include "transaction/journal.h"

namespace quill::updater {
namespace {

constexpr std::chrono::milliseconds kPoll{100};

}  // namespace

os::Status lock_for_update(FileOps& ops, FileOps* also, std::chrono::milliseconds wait) {
  // A repeated call ends here, so also must be passed on the call that first takes the lock.
  if (ops.holds_update_lock()) return {};
  std::optional<os::FolderLock> held;
  if (ops.opened()) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      auto lock = os::try_lock_folder(*ops.opened(), update_lock_name());
      if (!lock) return std::unexpected(lock.error());
      // An empty result means the lock is held elsewhere and is tried again; an error ends the
      // wait at once.
      if (*lock) {
        held = std::move(*lock);
        break;
      }
      // Checked only after a try, so a wait of zero still tries once.
      if (std::chrono::steady_clock::now() >= deadline) {
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
        return std::unexpected(os::IoError::custom(
            os::ErrorKind::Other, "another update of " + os::display_text(ops.folder()) +
                                      " is still running after " + std::to_string(waited) +
                                      " s; nothing was changed"));
      }
      os::sleep_for(kPoll);
    }
  }
  ops.update_lock_ = std::make_shared<const std::optional<os::FolderLock>>(std::move(held));
  if (also) also->update_lock_ = ops.update_lock_;
  return {};
}

os::IoError not_locked(const FileOps& ops) {
  return os::IoError::custom(os::ErrorKind::Other,
                             "no update lock held on " + os::display_text(ops.folder()));
}

}  // namespace quill::updater
