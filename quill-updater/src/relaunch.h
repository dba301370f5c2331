#pragma once
// Starting the desktop program again once the run is over.

#include <chrono>
#include <filesystem>

#include "args.h"
#include "os/spawn.h"
#include "update_log.h"

namespace quill::updater {

// Starts `args.relaunch` with `args.relaunch_args` (nothing in a swap-only run or without a
// target): a program inside a *.app bundle through "/usr/bin/open -a <bundle>", waited for,
// and directly when that did not work; a direct start is never waited for. Every outcome is
// a log line; nothing is returned.
void relaunch_program(const Args& args, UpdateLog& log);

// The same with another bundle opener than "/usr/bin/open", for tests.
void relaunch_program(const Args& args, UpdateLog& log, const std::filesystem::path& open_command);

// The direct start of `args.relaunch` (which must be set), watched for at most `watch`
// (os::spawn_and_watch), with the direct start's log line.
os::Result<os::StartWatch> relaunch_watched(const Args& args, UpdateLog& log,
                                            std::chrono::milliseconds watch);

}  // namespace quill::updater
