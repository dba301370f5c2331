/*
 * Settles a swap on trial by handing its journal to the repair, which takes its direction from it:
 * left committed, the swap is finished; rewritten as uncommitted, it is taken back. Both ways
 * first require a journal marked on trial.
 */
#include "transaction/trial.h"

#include "os/text.h"
#include "transaction/journal.h"

namespace quill::updater {
namespace {

os::Result<Journal> journal_on_trial(FileOps& ops) {
  auto journal = read_journal(ops);
  if (!journal) return std::unexpected(journal.error());
  if (!*journal || !(*journal)->on_trial) {
    return std::unexpected(os::IoError::custom(
        os::ErrorKind::InvalidData, "no swap on trial in " + os::display_text(ops.folder())));
  }
  return std::move(**journal);
}

}  // namespace

// A journal that cannot be read also gives false, so false does not prove that no trial is
// pending.
bool has_swap_on_trial(FileOps& ops) { return journal_on_trial(ops).has_value(); }

os::Status end_trial(FileOps& ops, const RetryPolicy& retry) {
  if (auto journal = journal_on_trial(ops); !journal) return std::unexpected(journal.error());
  // Forward, exactly as a repair finishes a committed swap.
  return repair_interrupted_swap(ops, retry).outcome;
}

RepairReport undo_trial(FileOps& ops, const RetryPolicy& retry,
                        const std::function<void()>& undoing) {
  RepairReport failed;
  auto journal = journal_on_trial(ops);
  if (!journal) {
    failed.outcome = std::unexpected(journal.error());
    return failed;
  }
  journal->committed = false;
  journal->on_trial = false;
  // When this write fails, undoing is not called and the repair is not started.
  if (auto written = write_journal(*journal, ops); !written) {
    failed.outcome = written;
    return failed;
  }
  if (undoing) undoing();
  return repair_interrupted_swap(ops, retry);
}

}  // namespace quill::updater
