// The command lines that re-run the finisher with more rights. They only exist on POSIX
// systems, so the paths are POSIX paths.
#include "authorisation_command.h"

#include <gtest/gtest.h>

#include "authorisation.h"
#include "finisher_fixture.h"
#include "os/child_process.h"
#include "os/env.h"
#include "os/platform.h"

namespace {

using namespace quill::testing;
using quill::updater::apply_only_arguments;
using quill::updater::Args;
using quill::updater::AuthorisationHelper;
using quill::updater::helper_request;
using quill::updater::HelperKind;
using Words = std::vector<std::string>;

// The space in the path would split it into two words if a command were joined without quoting.
constexpr const char* kFinisher = "/opt/Quill App/quill-updater";

class AuthorisationCommand : public ScratchTest {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests need no platform check of their
  // own.
  void SetUp() override {
    if (os::platform() == os::Platform::Windows) {
      GTEST_SKIP() << "Windows has no authorisation helper: these command lines are POSIX ones";
    }
  }
};

// The request is an argument list with no shell in between, so quotes, $HOME, backticks and
// backslashes are expected unchanged and unescaped. The relaunch target and its arguments are set
// on purpose: their absence from the expected words is what is tested.
TEST_F(AuthorisationCommand, PkexecGetsTheFinisherWithSourceInstallAndVersionOnly) {
  // pkexec changes the working directory by default, so a relative source has to be resolved
  // against the caller's directory beforehand.
  const std::string cwd = os::arg_from_path(std::filesystem::current_path());
  struct Case {
    const char* what;
    Args args;
    Words expected;
  };
  Args tree;
  tree.src_dir = "/tmp/new release";
  tree.install_dir = "/opt/it's \"Quill\" $HOME `id` \\ dir";
  tree.app_version = "2.0.0 'beta'";
  tree.relaunch = "/opt/quill-gui";
  tree.relaunch_args = {"--minimized"};
  Args appimage;
  appimage.src_file = "-new.AppImage";  // relative, and would read as an option
  appimage.appimage = "/home/ann/Apps/Quill.AppImage";
  appimage.install_dir = "/home/ann/Apps";
  const Case cases[] = {
      {"a directory install, no relaunch options",
       tree,
       {kFinisher, "--src-dir=/tmp/new release",
        "--install-dir=/opt/it's \"Quill\" $HOME `id` \\ dir", "--app-version=2.0.0 'beta'",
        "--apply-only"}},
      {"an AppImage install: a relative path is made absolute",
       appimage,
       {kFinisher, "--src-file=" + cwd + "/-new.AppImage", "--install-dir=/home/ann/Apps",
        "--appimage=/home/ann/Apps/Quill.AppImage", "--apply-only"}},
  };
  const AuthorisationHelper pkexec{HelperKind::Pkexec, "/usr/bin/pkexec"};
  for (const auto& c : cases) {
    const auto request = helper_request(pkexec, kFinisher, c.args);
    EXPECT_EQ(request.program, "/usr/bin/pkexec") << c.what;
    // Whole lists are compared, so an extra word or a changed order fails as well as a wrong one.
    EXPECT_EQ(request.args, c.expected) << c.what;
  }
}

// The AppleScript text is fixed and takes the command as item 1 of argv, so the command needs
// quoting for the shell only. In "it's" the quote closes the quoted word, adds an escaped quote
// and opens it again, giving 'it'\''s'. No version is set, so no --app-version word is expected.
TEST_F(AuthorisationCommand, OsascriptRunsOneShellCommandWithEveryWordQuoted) {
  Args args;
  args.src_dir = "/tmp/it's $HOME";
  args.install_dir = "/Applications/Quill.app/Contents/MacOS";
  args.relaunch = "/Applications/Quill.app/Contents/MacOS/quill-gui";
  const auto request = helper_request({HelperKind::Osascript, "/usr/bin/osascript"},
                                      "/Applications/Quill.app/Contents/MacOS/quill-updater", args);
  EXPECT_EQ(request.program, "/usr/bin/osascript");
  EXPECT_EQ(
      request.args,
      (Words{"-e", "on run argv", "-e",
             "do shell script (item 1 of argv) with administrator privileges", "-e", "end run",
             "'/usr/bin/env' '-i' '/Applications/Quill.app/Contents/MacOS/quill-updater' "
             "'--src-dir=/tmp/it'\\''s $HOME' "
             "'--install-dir=/Applications/Quill.app/Contents/MacOS' '--apply-only'"}));
}

// The shell reads the quoted command back into exactly the words it was made of, and the
// program it starts sees none of the user's environment.
TEST_F(AuthorisationCommand, TheShellGivesTheFinisherExactlyItsArguments) {
  if (!std::filesystem::exists("/bin/sh") || !std::filesystem::exists("/usr/bin/env")) {
    GTEST_SKIP() << "no /bin/sh or /usr/bin/env to run the command with";
  }
  const fs::path finisher =
      place_recorder(scratch / "it's \"a\" $HOME `x` \\ dir" / "-quill updater");
  Args args;
  // If the shell expanded the substitution, it would create a file named "pwned", which the last
  // check looks for in the scratch folder.
  args.src_dir = scratch / "new's \"release\" $(touch pwned) \\";
  args.install_dir = scratch / "-install dir";
  args.app_version = "2.0 '$USER'";
  const auto request =
      helper_request({HelperKind::Osascript, "/usr/bin/osascript"}, finisher, args);

  // Runs just the shell command, the last of osascript's arguments, so the test needs neither
  // osascript nor administrator rights. The variable is set only around this one call.
  const auto shell = [&] {
    EnvOverride env;
    env.set("QUILL_RECORDER_STATUS", "7");  // the recorder's status, if it got through
    return os::run_captured("/bin/sh", {"-c", request.args.back()}, {}, scratch.path());
  }();
  ASSERT_TRUE(shell.has_value());
  // A status of 0 shows that "env -i" dropped the variable; had it come through, the recorder
  // would have ended with 7.
  EXPECT_EQ(shell->exit_code, 0) << "the environment reached the program: " << shell->err;
  const auto recording = recording_of(finisher);
  ASSERT_TRUE(recording.has_value());
  // Compared with the unquoted list the command was built from, so this checks the round trip
  // through the shell; the words themselves are spelled out in the tests above.
  EXPECT_EQ(recording->args, apply_only_arguments(args));
  EXPECT_FALSE(fs::exists(scratch / "pwned"));
}

}  // namespace
