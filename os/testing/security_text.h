#pragma once
// A file's owner and ACL as Windows writes them in text (SDDL, "O:BAD:P(A;OICI;FA;;;SY)"), read
// and set, for tests of what machine-wide set-up leaves. POSIX has no such thing: both fail as
// not supported.

#include <filesystem>
#include <string>

#include "os/error.h"

namespace os {

// The owner ("O:...") and the DACL ("D:...").
Result<std::string> security_text(const std::filesystem::path& path);
// Sets what `sddl` holds of an owner and a DACL.
Status set_security_text(const std::filesystem::path& path, const std::string& sddl);

}  // namespace os
