#pragma once
// The one permission rule of both swaps: a replaced file takes the installed file's bits, and
// a file put into an install is never set-uid, set-gid or sticky, nor writable by its group
// or by others, whatever the release or the old install carried (0755 at most for a program,
// 0644 otherwise). A release file is the user's; root may be the one copying it.

#include <optional>

#include "os/fs.h"

namespace quill::updater {

// Absent where the system has no permission bits.
std::optional<os::Permissions> install_permissions(std::optional<os::Permissions> installed);

}  // namespace quill::updater
