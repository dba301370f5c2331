// The built finisher on an install and a release whose paths are longer than the 260 characters
// Windows allows a path that is neither long-path aware nor \\?\. (A temporary folder that deep
// cannot be tried under Wine, whose GetTempPathW passes over one longer than MAX_PATH.)

#include <gtest/gtest.h>

#include "finisher_fixture.h"
#include "os/child_process.h"
#include "os/fs.h"
#include "os/spawn.h"
#include "os/text.h"

namespace {

using namespace quill::testing;
using Messages = std::vector<std::string>;

// `base` with folders added until the path is longer than 300 characters.
fs::path deep_below(const fs::path& base) {
  fs::path deep = base;
  for (int i = 0; os::arg_from_path(deep).size() <= 300; ++i) {
    deep /= "folder-" + std::to_string(i) + "-" + std::string(40, 'd');
  }
  return deep;
}

TEST_F(FinisherTest, DeepInstallIsUpdatedLoggedAndRelaunched) {
  const fs::path deep = deep_below(scratch.path());
  const fs::path install = deep / "install";
  const fs::path release = deep / "release";
  ASSERT_GT(os::arg_from_path(install).size(), 300u);
  fs::create_directories(install);
  fs::create_directories(release);
  write_file(install / "quill.exe", "old quill");
  write_file(install / "qil.exe", "old quill");
  write_file(install / "quill-host.exe", "old host");
  write_file(release / "quill.exe", "new quill");
  // The relaunched program lies outside: Wine cannot start a program whose own path is longer
  // than MAX_PATH (it looks up its long name in a MAX_PATH buffer). Its working directory is the
  // deep install.
  const fs::path gui = place_recorder(scratch / "quill-gui");

  const auto result =
      os::run_captured(built_program("quill-updater"),
                       {"--src-dir", os::arg_from_path(release), "--install-dir",
                        os::arg_from_path(install), "--relaunch", os::arg_from_path(gui)});

  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->exit_code, 0) << result->err;
  EXPECT_EQ(read_file(install / "quill.exe"), "new quill");
  EXPECT_EQ(read_file(install / "qil.exe"), "new quill");
  EXPECT_EQ(read_file(install / "quill-host.exe"), "old host");
  // The OS layer's listing: this test's own library stops at MAX_PATH on Windows.
  const auto names = os::list_directory(install);
  ASSERT_TRUE(names.has_value()) << names.error().display();
  for (const auto& name : *names) {
    const std::string shown_name = os::display_text(name);
    EXPECT_FALSE(shown_name.ends_with(".old") || shown_name.ends_with(".new")) << shown_name;
  }
  const auto messages = log_messages();
  ASSERT_EQ(messages.size(), 5u) << ::testing::PrintToString(messages);
  EXPECT_EQ(messages[1], "replaced: quill.exe");
  EXPECT_EQ(messages[2], "bundle:   qil.exe refreshed");
  EXPECT_EQ(messages[3], "relaunched " + os::display_text(gui));
  EXPECT_EQ(messages[4], "done");
  const auto relaunched = recording_of(gui);
  ASSERT_TRUE(relaunched.has_value());
  EXPECT_TRUE(fs::equivalent(relaunched->cwd, install));
}

}  // namespace
