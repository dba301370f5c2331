#pragma once
// `check`: for each browser, the registration it will actually read and what is wrong with it,
// and the host tried once through real pipes.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "ping.h"
#include "portal_permission.h"
#include "registrations.h"

namespace quill::setup {

// Unusable: the browser cannot start native hosts at all (the Chromium snap).
enum class Health { Healthy, Broken, NotRegistered, NotFound, Unusable };

// What the extension meets when it asks for the host, in the order the browser finds out.
enum class Outcome {
  NotFound,       // no registration, or one the browser cannot use
  Disabled,       // a policy of the administrator
  Forbidden,      // the manifest does not allow the extension
  Foreign,        // the sandbox's manifest runs a program that is not the registered host
  Confined,       // the browser starts no hosts
  FailedToStart,  // the program is there but cannot be started
  Exited,         // it ended without an answer
  BadAnswer,      // its answer is not a frame the browser takes
  NoAnswer,       // it never answers
  Reaches,        // the host answers
};

// The browser's own words for an outcome, as the extension gets them (absent where the browser
// has none, or where the extension reaches the host).
std::optional<std::string> browser_message(Outcome outcome, Family family, const std::string& name);
// Whether the extension's message gets as far as the host program.
bool reaches_host(Outcome outcome);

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
  // Snap Firefox: whether the desktop's portal lets it start the host (absent: no snap, or its
  // answer could not be read).
  std::optional<PortalPermission> portal_permission;
  std::string note;    // what else the user should know
  std::string advice;  // what to do, when something is wrong
  Outcome outcome = Outcome::NotFound;
  std::optional<std::string> browser_message;  // browser_message() of the outcome
  bool reaches_host = false;
};

struct CheckReport {
  std::vector<Finding> findings;
  int status = 0;  // 0: every browser set up is healthy (and at least one is set up)
};

CheckReport run_checks(const Options& options, const Context& context);

}  // namespace quill::setup
