#pragma once
// The retry with more rights after a swap failed for lack of them: this finisher again, as a
// swap-only run, through the system's authorisation helper, waited for.

#include <filesystem>
#include <optional>

#include "args.h"
#include "authorisation_command.h"
#include "os/error.h"
#include "os/helper_run.h"
#include "os/platform.h"
#include "update_log.h"

namespace quill::updater {

// The helper a system has at its fixed place: Linux "/usr/bin/pkexec", macOS
// "/usr/bin/osascript"; Windows none.
std::optional<AuthorisationHelper> helper_for(os::Platform platform);

// This system's helper when it is installed.
std::optional<AuthorisationHelper> system_authorisation_helper();

// The failure where no helper exists.
os::IoError no_authorisation_helper();

// Success when the helper ended with status 0. pkexec's 126 and 127, and osascript's error
// -128, mean the user refused or cancelled; any other end is a failure of the swap-only run.
os::Status judge_helper_outcome(HelperKind kind, const os::HelperOutcome& outcome);

// Runs `finisher` through `helper` as the swap-only run of `args`, writes that run's log lines
// (read back from the helper's output) to `log`, and judges how it ended.
os::Status apply_with_authorisation(const Args& args, const AuthorisationHelper& helper,
                                    const std::filesystem::path& finisher, UpdateLog& log);

// The same through this system's helper with this very program, or no_authorisation_helper().
os::Status apply_with_system_authorisation(const Args& args, UpdateLog& log);

}  // namespace quill::updater
