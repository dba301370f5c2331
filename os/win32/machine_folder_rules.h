#pragma once
// The rules of os/machine_folder.h applied to a security descriptor written as text (SDDL), so
// that tests can give any owner and ACL: Wine keeps no ACL of its own on a file (it answers
// from the Unix mode bits), and a folder owned by another account cannot be made there.

#include <optional>
#include <string>

#include "os/error.h"

namespace os::win32 {

// The ACL protect_machine_folder gives a folder, as SDDL ("D:P(...)").
Result<std::string> machine_folder_acl_text();

// changeable_by_standard_users for an owner and DACL given as SDDL.
Result<std::optional<std::string>> standard_user_changer(const std::string& sddl);

}  // namespace os::win32
