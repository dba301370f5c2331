#pragma once
// The trial after an update's commit (--verify-start): the new release's program started and
// watched, and the update finished when it started, undone when it did not.

#include <optional>
#include <string>

#include "args.h"
#include "transaction/file_ops.h"
#include "update_log.h"

namespace quill::updater {

// Why a run given --verify-start can watch no start, before its swap: absent when it can.
std::optional<std::string> no_trial_reason(const Args& args);
// The same, logged once the swap was applied by the run with more rights.
inline constexpr const char* kNoTrialWithAuthorisation =
    "start not verified: the update was applied with authorisation, and this run cannot undo it "
    "without asking again";

// Starts the new program (the relaunch) and watches it for `args.verify_start` seconds, the
// swap in `ops`' folder being on trial. Started (still running at the end, or ended with
// status 0): the trial ends forward, "done", status 0. Not started: the update is undone,
// `release` recorded as undone (transaction/undone_release.h), the previous program started,
// status 1. Every outcome is a log line.
int finish_on_trial(const Args& args, UpdateLog& log, FileOps& ops,
                    const std::optional<std::string>& release);

}  // namespace quill::updater
