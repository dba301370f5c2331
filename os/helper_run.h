#pragma once
// Running a program that asks the user for more rights (an authorisation helper such as
// pkexec or osascript) and waiting for it. What it prints is kept, not shown: this process's
// standard streams belong to whoever started it.

#include <string>

#include "os/error.h"
#include "os/spawn.h"

namespace os {

struct HelperOutcome {
  ExitStatus status;
  // Its standard output and error together; only the last 64 KiB when it said more.
  std::string output;
};

// Starts `request.program` with this process's environment and standard input, both its
// output streams on one pipe, and waits for its end with no time limit. Windows has no such
// helper: there it fails without starting anything.
Result<HelperOutcome> run_helper(const SpawnRequest& request);

}  // namespace os
