#pragma once
// The one way the finisher puts a file into an install: the new files are copied beside their
// destinations under free names, every installed file of a list is renamed aside as <name>.old
// (waiting out other processes that hold it) and its new copy renamed in, and only then are
// the set-aside files deleted; on a failure everything is put back as it was. A journal in the
// destinations' folder says what is under way, for a run that finds the swap interrupted.
// Files the transaction did not create are never replaced or deleted. The caller holds the
// folder's lock (see os/folder_lock.h): one transaction per folder at a time.

#include <filesystem>
#include <optional>
#include <vector>

#include "os/error.h"
#include "os/fs.h"
#include "release/signing_time.h"
#include "transaction/file_ops.h"
#include "transaction/journal.h"
#include "transaction/release_record.h"
#include "transaction/replace_pair.h"

namespace quill::updater {

// A list in which one pair would replace a file that another pair (or it itself) still needs,
// or whose destinations lie in more than one folder, is refused with an invalid-input error
// before anything is touched. The destinations' folder is opened once; an interrupted earlier
// swap in it is mended first.
os::Status replace_files(const std::vector<ReplacePair>& pairs);
os::Status replace_file(const std::filesystem::path& source,
                        const std::filesystem::path& destination);

// The same in `ops`' folder, which holds every destination, with the wait given; the folder's
// journal must hold no unfinished swap (the run mends it once, before its swap). `signed_at`:
// a signed release's time, recorded (release_record.h) under `record` in the same commit as its
// files.
// `on_trial`: the commit keeps every set-aside file, and the record's, journaled as on trial
// until end_trial or undo_trial (trial.h).
os::Status replace_files(const std::vector<ReplacePair>& pairs, FileOps& ops,
                         const RetryPolicy& retry,
                         std::optional<SigningTime> signed_at = std::nullopt, bool on_trial = false,
                         const std::filesystem::path& record = std::filesystem::path(kRecordName));

// The admitted pairs of a plan already checked (replace_plan.h); its refused pairs are the
// caller's to report. `then`: the steps the committed journal lists as still to do.
class CheckedPlan;
os::Status replace_files(const CheckedPlan& plan, FileOps& ops, const RetryPolicy& retry,
                         const FollowUps& then = {},
                         std::optional<SigningTime> signed_at = std::nullopt, bool on_trial = false,
                         const std::filesystem::path& record = std::filesystem::path(kRecordName));

}  // namespace quill::updater
