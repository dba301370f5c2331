/*
 * Sets the environment through EnvOverride, builds Roots from it and checks the path that resolve
 * gives for each anchor. The first half covers unset and unusable variables, the second the same
 * lookups once absolute folders are set.
 */
#include <gtest/gtest.h>

#include "os/path.h"
#include "quill-host/tests/host_harness.h"
#include "roots.h"

namespace quill::setup {
namespace {

using host::testing::EnvOverride;
using host::testing::text;

// Needs a drive on Windows, since a relative base would itself be subject to the fallback being
// tested.
fs::path absolute_base() { return text(os::platform() == Platform::Windows ? "C:\\u" : "/u"); }

// Every root comes from the environment; an unset or relative XDG folder falls back to HOME.
TEST(RootsTest, TakenFromTheEnvironment) {
  const fs::path base = absolute_base();
  EnvOverride env;
  env.set("HOME", base);
  env.set("XDG_CONFIG_HOME", text("relative/config"));
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set(kSystemRootVariable, std::nullopt);
  env.set("LOCALAPPDATA", os::join_path(base, "local"));
  env.set("APPDATA", std::nullopt);
  Roots roots = roots_from_environment();
  EXPECT_EQ(resolve({Anchor::ConfigHome, "chromium/NativeMessagingHosts"}, roots),
            os::join_path(os::join_path(os::join_path(base, ".config"), "chromium"),
                          "NativeMessagingHosts"));
  EXPECT_EQ(resolve({Anchor::DataHome, "flatpak"}, roots),
            os::join_path(os::join_path(os::join_path(base, ".local"), "share"), "flatpak"));
  // With its variable unset, the system root is plain "/".
  EXPECT_EQ(resolve({Anchor::SystemRoot, "etc/chromium"}, roots), text("/etc/chromium"));
  EXPECT_EQ(resolve({Anchor::LocalAppData, "Quill/x"}, roots),
            os::join_path(os::join_path(os::join_path(base, "local"), "Quill"), "x"));
  // APPDATA has no fallback: unset, it leaves the anchor without a path.
  EXPECT_EQ(resolve({Anchor::AppData, "Mozilla"}, roots), std::nullopt);

  env.set("XDG_CONFIG_HOME", os::join_path(base, "xdg"));
  env.set(kSystemRootVariable, os::join_path(base, "root"));
  // Roots are taken again after the variables change, so the expectations below see the new
  // values.
  roots = roots_from_environment();
  EXPECT_EQ(resolve({Anchor::ConfigHome, "vivaldi"}, roots),
            os::join_path(os::join_path(base, "xdg"), "vivaldi"));
  EXPECT_EQ(resolve({Anchor::SystemRoot, "etc"}, roots),
            os::join_path(os::join_path(base, "root"), "etc"));
}

}  // namespace
}  // namespace quill::setup
