/*
 * Builds an install command to show as advice, leaving out the user scope and the default host
 * name because Options already starts with them.
 */
#include "options.h"

namespace quill::setup {

std::string install_command(const BrowserRules& browser, Scope scope, const std::string& name,
                            const std::vector<std::string>& ids) {
  std::string command = "quill-host-setup install --browser " + std::string(browser.id);
  if (scope == Scope::System) command += " --system";
  if (name != kDefaultHostName) command += " --name " + name;
  const char* option =
      browser.family == Family::Chromium ? " --chrome-extension " : " --firefox-extension ";
  // Without ids, the literal word ID marks the place to fill in.
  if (ids.empty()) command += std::string(option) + "ID";
  for (const auto& id : ids) command += option + id;
  return command;
}

}  // namespace quill::setup
