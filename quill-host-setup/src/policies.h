#pragma once
// The administrator's native messaging policies of the Chromium family: hosts per user switched
// off, and a host's name blocked (or let through again by the allowlist).

#include <optional>
#include <string>
#include <vector>

#include "registrations.h"

namespace quill::setup {

struct Policies {
  // Where NativeMessagingUserLevelHosts is false ("" when nowhere).
  std::string user_level_off;
  // Where the host's name (or "*") is blocked and the allowlist does not name it ("" when not).
  std::string blocked;
};

// The browser's policies about host `name` (Linux: the JSON files of its managed policy folder;
// Windows: its policy keys in HKLM and HKCU). Nothing for a browser without such policies.
Policies read_policies(const BrowserRules& rules, const Context& context);

}  // namespace quill::setup
