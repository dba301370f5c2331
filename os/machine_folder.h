#pragma once
// Folders that machine-wide set-up writes on Windows, where every user's browser reads what
// they hold: only administrators may change them. On POSIX the modes given at creation already
// say that, and both calls do nothing.

#include <filesystem>
#include <optional>
#include <string>

#include "os/error.h"

namespace os {

// Gives `dir` an ACL of its own, inherited by everything created in it and nothing from above:
// Administrators and SYSTEM full control, Users read and execute. A folder owned by anyone
// but Administrators, SYSTEM or (when this run is an administrator's) the current user is
// refused with a permission-denied error that names the owner: it could have been changed
// before, and its owner could change it back.
Status protect_machine_folder(const std::filesystem::path& dir);

// Who besides administrators could change `path` (its owner, or the Users group,
// Authenticated Users or Everyone through its ACL), or absent when no one could.
Result<std::optional<std::string>> changeable_by_standard_users(const std::filesystem::path& path);

}  // namespace os
