#pragma once
// The finisher's run, from the parsed command line to the exit status.

#include <string>

#include "args.h"
#include "update_log.h"

namespace quill::updater {

// "quill-updater 1.0.1 starting: src=… install=…[ (apply-only)]"
std::string start_line(const Args& args);

// Runs the update described by `args`, writing every step to `log`; returns the exit status.
int run(const Args& args, UpdateLog& log);

}  // namespace quill::updater
