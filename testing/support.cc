/*
 * Gives tests scratch folders, file helpers, environment changes undone at scope end, and child
 * processes made from the test binary itself. Role functions enter a shared table by name;
 * role_args() builds the command line that run_role_if_asked() later matches against that table in
 * the child. HeldFile uses this path to start the hold_file role and talks to it over standard
 * input and output.
 */
#include "testing/support.h"

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "os/env.h"
#include "os/fs.h"
#include "os/platform.h"
#include "os/process.h"

namespace quill::testing {

namespace {
// A local static is built on first call, so roles registered by static initializers in other
// source files find the table ready whatever their order.
std::map<std::string, RoleFunction>& roles() {
  static std::map<std::string, RoleFunction> table;
  return table;
}
}  // namespace

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  const fs::path base = os::temp_dir().value_or(fs::temp_directory_path()) / "quill-tests";
  // The process id separates concurrent test binaries and the counter separates folders within
  // one: process 4321 gets 4321-0, then 4321-1. Ids get reused, hence the removal of leftovers
  // below.
  path_ = base / (std::to_string(os::current_pid()) + "-" + std::to_string(counter++));
  std::error_code ec;
  fs::remove_all(path_, ec);
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

fs::path self_program() { return os::executable_path().value(); }

fs::path built_program(const std::string& name) {
  return self_program().parent_path() / (name + os::executable_suffix());
}

void mount_clones(const fs::path& at, std::optional<os::CloningFolder>& mounted) {
  auto made = os::mount_cloning_folder(at);
  if (made) {
    mounted.emplace(std::move(*made));
    return;
  }
  const std::string why = "no file system that clones: " + made.error().display();
  if (os::platform() == os::Platform::Linux && os::env_path("CI")) {
    // FAIL and GTEST_SKIP return from this function only, so the caller carries on and must check
    // `mounted` itself.
    FAIL() << "NOT RUN in CI: " << why;
  }
  GTEST_SKIP() << "NOT TESTED: " << why;
}

bool register_role(const std::string& name, RoleFunction function) {
  roles()[name] = std::move(function);
  return true;
}

std::vector<std::string> role_args(const std::string& role, std::vector<std::string> args) {
  args.insert(args.begin(), {"--role", role});
  return args;
}

// Called by the test main before GoogleTest sees the arguments.
int run_role_if_asked(int argc, char** argv, bool& asked) {
  asked = argc >= 3 && std::string(argv[1]) == "--role";
  if (!asked) return 0;
  auto found = roles().find(argv[2]);
  if (found == roles().end()) return 99;
  // For `--role hold_file a.txt`, the role's args.at(0) is a.txt.
  return found->second(std::vector<std::string>(argv + 3, argv + argc));
}

}  // namespace quill::testing

#include <iostream>

#include "os/child_process.h"
#include "os/testing/exclusive_hold.h"
#include "os/text.h"

namespace quill::testing {

// Holds the file named by args[0], says "held" (or "failed"), and lets go when its input ends.
QUILL_TEST_ROLE(hold_file) {
  auto hold = os::hold_exclusive(os::path_from_arg(args.at(0)));
  // std::endl flushes; the parent is blocked waiting for this line.
  std::cout << (hold ? "held" : "failed") << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return hold ? 0 : 1;
}

struct HeldFile::State {
  std::optional<os::Child> child;
};

HeldFile::HeldFile(const fs::path& file) : state_(std::make_unique<State>()) {
  auto child = os::Child::start(self_program(), role_args("hold_file", {os::display_text(file)}));
  if (!child) return;
  state_->child.emplace(std::move(*child));
  // Waits for the child's answer, so the hold is settled before the constructor returns; "failed"
  // or no line leaves held_ false.
  held_ = state_->child->read_stdout_line() == std::optional<std::string>("held");
}

HeldFile::~HeldFile() { release(); }

void HeldFile::release() {
  if (state_->child) {
    (void)state_->child->finish();
    // Emptying the child lets the destructor call release() again after an explicit call.
    state_->child.reset();
  }
  held_ = false;
}

}  // namespace quill::testing

#include "os/env.h"
#include "os/testing/set_env.h"

namespace quill::testing {

EnvOverride::~EnvOverride() {
  // If one name was set twice, the oldest value is restored last and wins.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) os::set_env(it->first, it->second);
}

void EnvOverride::set(const char* name, const std::optional<fs::path>& value) {
  // Only the pointer is kept, so `name` must outlive this object.
  saved_.emplace_back(name, os::env_path(name));
  os::set_env(name, value);
}

TempDirOverride::TempDirOverride(const fs::path& dir) {
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) set(name, dir);
}

}  // namespace quill::testing
