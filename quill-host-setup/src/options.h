#pragma once
// What the command line asks for.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "browser_table.h"
#include "names.h"

namespace quill::setup {

enum class Command { Install, Remove, Check };

struct Options {
  Command command = Command::Check;
  std::vector<Browser> browsers;  // empty: the default choice of each command
  Scope scope = Scope::User;
  std::string name{kDefaultHostName};
  std::optional<std::filesystem::path> host;
  std::vector<std::string> chrome_ids;
  std::vector<std::string> firefox_ids;
  bool json = false;

  const std::vector<std::string>& ids_for(Family family) const {
    return family == Family::Chromium ? chrome_ids : firefox_ids;
  }
};

// The install command that would set `browser` up again, for advice in messages.
std::string install_command(const BrowserRules& browser, Scope scope, const std::string& name,
                            const std::vector<std::string>& ids);

}  // namespace quill::setup
