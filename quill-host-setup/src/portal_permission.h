#pragma once
// Snap Firefox and Thunderbird start hosts through the desktop's WebExtensions portal, which asks
// the user once per host and keeps the answer in the permission store's `webextensions` table:
// per host name, per app ("snap.firefox"), a list whose first word is "yes" or "no". The store's
// file is read here; nothing is run.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "registrations.h"

namespace quill::setup {

enum class PortalPermission {
  Granted,
  Refused,
  NotAsked,  // the portal asks when the extension first wants the host
};

// The store writes kilobytes; a larger file is refused unread rather than searched.
constexpr std::size_t kMaxPortalStoreSize = 4 << 20;

// The answer for `app` starting the host `name`, from the bytes of the table's file; the error
// says why they cannot be read.
std::expected<PortalPermission, std::string> portal_permission_in(std::string_view file,
                                                                  std::string_view name,
                                                                  std::string_view app);

// The same from the user's store ($XDG_DATA_HOME/flatpak/db/webextensions).
std::expected<PortalPermission, std::string> read_portal_permission(std::string_view name,
                                                                    std::string_view app,
                                                                    const Context& context);

// The command that grants it.
std::string portal_grant_command(std::string_view name, std::string_view app);

}  // namespace quill::setup
