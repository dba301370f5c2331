#pragma once
// A privileged run: the swap-only run that the authorisation helper started with root's
// rights for a user. It acts on that user's paths, so it trusts nothing of theirs, and it
// writes nothing into their folders: its log lines go to its standard output, which the
// user's run reads back through the helper.

#include <cstdint>
#include <optional>
#include <string>

#include "args.h"
#include "os/platform.h"

namespace quill::updater {

// What decides whether a run is privileged and for whom.
struct RunRights {
  os::Platform platform = os::Platform::Linux;
  bool root = false;                      // the process has root's rights
  std::optional<std::string> pkexec_uid;  // PKEXEC_UID, set by pkexec
  std::optional<std::uint32_t> release_folder_owner;
};

// The user a privileged run acts for; absent when the run is not one. pkexec names the user
// in PKEXEC_UID; osascript names no one, and there the release folder's owner stands for
// them. A value that is no user id trusts root alone.
std::optional<std::uint32_t> privileged_user(const Args& args, const RunRights& rights);

// The same for this process.
std::optional<std::uint32_t> privileged_user(const Args& args);

}  // namespace quill::updater
