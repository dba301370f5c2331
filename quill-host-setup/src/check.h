#pragma once
// `check`: for each browser, the registration it will actually read and what is wrong with it,
// and the host tried once through real pipes.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "ping.h"
#include "registrations.h"

namespace quill::setup {

enum class Health { Healthy, Broken, NotRegistered, NotFound };

struct Finding {
  std::string label;  // "chrome", "chrome (Flatpak com.google.Chrome)"
  Health health = Health::NotFound;
  std::optional<fs::path> manifest;     // the one the browser reads
  std::optional<Scope> scope;           // whose it is
  std::optional<std::string> registry;  // Windows: the value that names it
  std::optional<fs::path> host;         // its "path"
  std::vector<std::string> extension_ids;
  std::vector<std::string> problems;
  std::vector<std::string> hidden;  // registrations the browser never reaches past this one
  std::optional<PingOutcome> ping;
  std::optional<bool> flatpak_permission;
  std::string advice;  // what to do, when something is wrong
};

struct CheckReport {
  std::vector<Finding> findings;
  int status = 0;  // 0: every browser set up is healthy (and at least one is set up)
};

CheckReport run_checks(const Options& options, const Context& context);

}  // namespace quill::setup
