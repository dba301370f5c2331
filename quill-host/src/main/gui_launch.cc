/*
 * Starts the desktop program from the first of several places that works. launch_gui reads the
 * configuration override once and hands it to each attempt, so whichever program starts is given
 * the same folder. A failed start moves on to the next place; success means only a created
 * process, so GuiLink then polls until it can connect.
 */
#include "gui_launch.h"

#include <string>
#include <system_error>
#include <vector>

#include "discovery.h"
#include "os/detached.h"
#include "os/env.h"
#include "os/process.h"

namespace quill::host {

namespace fs = std::filesystem;

namespace {

const fs::path kBareName = "quill-gui";

bool is_bare_name(const fs::path& program) {
  // "quill-gui" equals its own filename, "bin/quill-gui" does not. An empty path would also equal
  // its filename, hence the first test.
  return !program.empty() && program == program.filename();
}

// The desktop program beside the host's executable, when an entry of that name is there.
std::optional<fs::path> sibling_program() {
  auto exe = os::executable_path();
  if (!exe) return std::nullopt;
  fs::path sibling = exe->parent_path() / kBareName;
  // Appends without a separator, where / would add another path component.
  sibling += os::executable_suffix();
  std::error_code ec;
  // The link itself is examined, so one with a missing target still counts; a failed query counts
  // as absent.
  if (!fs::exists(fs::symlink_status(sibling, ec))) return std::nullopt;
  return sibling;
}

}  // namespace

bool start_gui_program(const fs::path& program, const std::optional<fs::path>& config_dir) {
  std::vector<fs::path> args{"--minimized"};
  if (config_dir) {
    args.emplace_back("--config");
    args.push_back(*config_dir);
  }
  fs::path resolved = program;
  if (is_bare_name(program)) {
    auto found = os::find_program(program);
    if (!found) return false;
    resolved = std::move(*found);
  }
  return os::start_detached(resolved, args).has_value();
}

bool launch_gui() {
  const std::optional<fs::path> config_dir = config_dir_override();
  if (auto gui_bin = os::env_path("QUILL_GUI_BIN");
      gui_bin && start_gui_program(*gui_bin, config_dir)) {
    return true;
  }
  if (auto sibling = sibling_program()) {
    if (start_gui_program(*sibling, config_dir)) return true;
    // With a configuration folder to pass on, the sibling gets a second chance.
    if (config_dir && start_gui_program(*sibling, config_dir)) return true;
  }
  return start_gui_program(kBareName, config_dir);
}

}  // namespace quill::host
