#pragma once
// The end of a swap committed on trial (replace_files.h): the new program has started, and
// the set-aside files go as at any commit; or it has not, and the swap is undone. The undo
// first writes the journal down as uncommitted again and then mends it as any interrupted
// swap is mended (repair.h), so that a run ended at any step of it leaves a journal from which
// the next run puts the previous release back whole, and nothing is moved or deleted that the
// journal cannot show this swap made.

#include <functional>
#include <string>
#include <vector>

#include "os/error.h"
#include "transaction/file_ops.h"
#include "transaction/repair.h"

namespace quill::updater {

// Whether `ops`' folder holds a swap on trial.
bool has_swap_on_trial(FileOps& ops);

// The trial passed: the set-aside files are deleted (those in use stay listed, as at a
// commit) and the record is put in place.
os::Status end_trial(FileOps& ops, const RetryPolicy& retry);

// The trial failed: every pair and the record back as before the swap; a note per file.
// `undoing` runs once the journal says the swap is to be undone, before any file moves.
RepairReport undo_trial(FileOps& ops, const RetryPolicy& retry,
                        const std::function<void()>& undoing = {});

}  // namespace quill::updater
