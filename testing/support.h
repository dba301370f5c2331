#pragma once
// What the tests of both programs share: a scratch folder per test, small file helpers, the
// programs built beside the test binary, and roles that let a test binary run itself as a
// child process (hold a file open, record arguments, answer as a desktop program).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/testing/cloning_folder.h"

namespace quill::testing {

namespace fs = std::filesystem;

// A fresh folder inside the system's temporary directory, removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

class ScratchTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
};

void write_file(const fs::path& path, std::string_view content);
std::string read_file(const fs::path& path);  // "" when unreadable

// A file system that clones, mounted at `at` for the test (os/testing/cloning_folder.h). Where
// none can be, the test is skipped loudly; on Linux it fails instead when CI is set, since CI
// runs as root with what scripts/setup.sh installs.
void mount_clones(const fs::path& at, std::optional<os::CloningFolder>& mounted);

// A program built into the same folder as the running test binary ("quill-updater" becomes
// quill-updater.exe on Windows).
fs::path built_program(const std::string& name);
// The running test binary itself.
fs::path self_program();

// Roles: `QUILL_TEST_ROLE(name) { ... return status; }` defines a function that runs when the
// test binary is started as `<binary> --role <name> args...` (see role_args()).
using RoleFunction = std::function<int(const std::vector<std::string>& args)>;
bool register_role(const std::string& name, RoleFunction function);
// The arguments that start this test binary in `role`, followed by `args`.
std::vector<std::string> role_args(const std::string& role, std::vector<std::string> args = {});

}  // namespace quill::testing

#define QUILL_TEST_ROLE(name)                                         \
  static int quill_role_##name(const std::vector<std::string>& args); \
  [[maybe_unused]] static const bool quill_role_registered_##name =   \
      ::quill::testing::register_role(#name, quill_role_##name);      \
  static int quill_role_##name([[maybe_unused]] const std::vector<std::string>& args)

namespace quill::testing {

// A second process that holds `file` exclusively (see os/exclusive_hold.h) until release()
// or destruction. Only where os::exclusive_hold_supported().
class HeldFile {
 public:
  explicit HeldFile(const fs::path& file);
  ~HeldFile();
  bool held() const { return held_; }
  void release();

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool held_ = false;
};

}  // namespace quill::testing

namespace quill::testing {

// Sets environment variables of this process, and so of every child it starts, for one scope;
// the old values come back, in reverse order, when it ends.
class EnvOverride {
 public:
  EnvOverride() = default;
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

  // Sets `name`, or removes it with no value.
  void set(const char* name, const std::optional<fs::path>& value);

 private:
  std::vector<std::pair<const char*, std::optional<fs::path>>> saved_;
};

// Points the temporary directory at `dir` (TMPDIR on POSIX, TMP and TEMP on Windows).
class TempDirOverride : public EnvOverride {
 public:
  explicit TempDirOverride(const fs::path& dir);
};

}  // namespace quill::testing
