#pragma once
// The built quill-host-setup run in a scratch home: every root it takes from the environment
// (HOME, the machine-wide root, the Windows application data folders) points into the scratch
// folder, and the host it pings finds no desktop program, so it answers "quill is not running".

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "browser_table.h"
#include "os/child_process.h"
#include "os/path.h"
#include "os/platform.h"
#include "os/process.h"
#include "os/registry.h"
#include "quill-host/tests/host_harness.h"
#include "roots.h"

namespace quill::setup::testing {

using host::testing::text;
using quill::testing::built_program;
using quill::testing::read_file;
using quill::testing::write_file;

inline const std::string kChromeId = "abcdefghijklmnopabcdefghijklmnop";
inline const std::string kFirefoxId = "quill@example.com";

inline bool on_windows() { return os::platform() == Platform::Windows; }

class SetupTest : public host::testing::HostTest {
 protected:
  SetupTest()
      : home(scratch / "home"),
        system_root(scratch / "root"),
        local(scratch / "local"),
        roaming(scratch / "roaming"),
        program_data(scratch / "programdata"),
        // The registry is shared by every test in the Wine prefix: each test has its own name.
        name("com.quill.test_" + std::to_string(os::current_pid()) + "_" +
             std::to_string(counter()++)) {
    for (const auto& folder : {home, system_root, local, roaming, program_data}) {
      fs::create_directories(folder);
    }
    env.set("HOME", home);
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set(kSystemRootVariable, system_root);
    env.set("LOCALAPPDATA", local);
    env.set("APPDATA", roaming);
    env.set("PROGRAMDATA", program_data);
  }

  ~SetupTest() override {
    // Whatever a failed test left in the registry goes.
    if (!os::registry_available()) return;
    for (const auto& rules : browser_table()) {
      for (const auto& place : registry_read_order(rules, name)) {
        (void)os::delete_registry_key(place.hive, place.key, place.view);
      }
    }
  }

  os::ChildResult run(std::vector<std::string> args) {
    auto result = os::run_captured(built_program("quill-host-setup"), args);
    EXPECT_TRUE(result) << result.error().display();
    return result.value_or(os::ChildResult{});
  }

  // install/remove/check with this test's name.
  os::ChildResult setup(const std::string& command, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {command, "--name", name});
    return run(std::move(args));
  }

  nlohmann::json check_json(std::vector<std::string> args = {}) {
    args.push_back("--json");
    const auto result = setup("check", std::move(args));
    auto json = nlohmann::json::parse(result.out, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << result.out;
    EXPECT_EQ(json.value("healthy", false), result.exit_code == 0);
    return json;
  }

  static nlohmann::json entry(const nlohmann::json& report, const std::string& browser) {
    for (const auto& item : report["browsers"]) {
      if (item["browser"] == browser) return item;
    }
    return nullptr;
  }

  // Makes the browser look installed for this user.
  void make_present(Browser browser) {
    const auto& rules = rules_of(browser).rules_for(os::platform());
    auto folder = resolve(rules.presence.front(), roots_from_environment());
    ASSERT_TRUE(folder);
    fs::create_directories(*folder);
  }

  fs::path manifest_folder(Browser browser, Scope scope) {
    auto folder = resolve(folders_read(rules_of(browser), os::platform(), scope).front(),
                          roots_from_environment());
    EXPECT_TRUE(folder);
    return folder.value_or(fs::path());
  }

  fs::path manifest(Browser browser, Scope scope = Scope::User) {
    return os::join_path(manifest_folder(browser, scope), fs::path(name + ".json"));
  }

  // A copy of the built host somewhere else, as after the user moved Quill.
  fs::path copied_host() {
    const fs::path copy = scratch / "moved" / built_program("quill-host").filename();
    fs::create_directories(copy.parent_path());
    fs::copy_file(built_program("quill-host"), copy);
    return copy;
  }

  fs::path home, system_root, local, roaming, program_data;
  std::string name;

 private:
  static std::atomic<int>& counter() {
    static std::atomic<int> n{0};
    return n;
  }
};

}  // namespace quill::setup::testing
