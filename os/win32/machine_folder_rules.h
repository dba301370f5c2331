#pragma once
// The rules of os/machine_folder.h applied to a security descriptor written as text (SDDL), so
// that tests can give any owner and ACL: Wine keeps no ACL of its own on a file (it answers
// from the Unix mode bits), and a folder owned by another account cannot be made there.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"

namespace os::win32 {

// The ACL protect_machine_folder gives a folder, as SDDL ("D:P(...)").
Result<std::string> machine_folder_acl_text();

// Who besides administrators could change a file or folder with this owner and DACL, given as
// SDDL; absent when no one could.
Result<std::optional<std::string>> standard_user_changer(const std::string& sddl);

// The same for an owner given as SDDL ("BA") and a DACL given as its bytes, as Windows lays an
// ACL out: for the entries Wine's SDDL reader does not know (the object and callback kinds).
Result<std::optional<std::string>> standard_user_changer(const std::string& owner,
                                                         std::string_view acl);

}  // namespace os::win32
