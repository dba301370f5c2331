#pragma once
// The finisher's run, from the parsed command line to the exit status.

#include <functional>
#include <string>

#include "args.h"
#include "os/error.h"
#include "update_log.h"

namespace quill::updater {

// "quill-updater 1.0.1 starting: src=… install=…[ (apply-only)]"
std::string start_line(const Args& args);

// The retry of a swap denied for lack of rights: the swap-only run with more rights, whose
// lines it writes to the log.
using AuthorisationRetry = std::function<os::Status(const Args&, UpdateLog&)>;

// Runs the update described by `args`, writing every step to `log`; returns the exit status.
// A denied swap is retried through this system's authorisation helper.
int run(const Args& args, UpdateLog& log);

// The same with another retry, for tests.
int run(const Args& args, UpdateLog& log, const AuthorisationRetry& retry);

}  // namespace quill::updater
