/*
 * Checks how the updated program is started again, with a recorder program placed where the real
 * target or opener would be. The helpers open the update log and call relaunch_program; a test
 * then reads back the arguments and working directory the recorder noted, and the messages in the
 * log. The bundle tests put the target inside an .app folder, where the opener is tried first and
 * the direct start follows only if that fails.
 */
#include "relaunch.h"

#include <gtest/gtest.h>

#include "finisher_fixture.h"
#include "os/env.h"
#include "os/testing/set_env.h"

namespace {

using namespace quill::testing;
using quill::updater::Args;
using quill::updater::open_update_log;
using quill::updater::relaunch_program;

// The wording of a failed exit differs by platform, so expected log lines take it from here.
std::string exit_status_one() {
#ifdef _WIN32
  return "exit code: 1";
#else
  return "exit status: 1";
#endif
}

// The recorder ends with this status while the object lives.
class RecorderStatus {
 public:
  // Set in this process's environment, from which children started meanwhile inherit it. The
  // destructor unsets the variable; it does not bring back an earlier value.
  explicit RecorderStatus(const char* status) { os::set_env("QUILL_RECORDER_STATUS", status); }
  ~RecorderStatus() { os::set_env("QUILL_RECORDER_STATUS", std::nullopt); }
};

class Relaunch : public FinisherTest {
 protected:
  void relaunch(const Args& args) {
    auto log = open_update_log();
    relaunch_program(args, log);
  }
  void relaunch_with_opener(const Args& args, const fs::path& opener) {
    auto log = open_update_log();
    relaunch_program(args, log, opener);
  }
};

TEST_F(Relaunch, NothingStartsInASwapOnlyRunOrWithoutATarget) {
  const fs::path target = place_recorder(scratch / "quill-gui");
  Args swap_only;
  swap_only.relaunch = target;
  swap_only.apply_only = true;
  relaunch(swap_only);
  relaunch(Args{});
  // That nothing started can only be shown by waiting a while, hence the explicit time limit.
  EXPECT_EQ(recording_of(target, std::chrono::milliseconds(500)), std::nullopt);
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(Relaunch, DirectStartPassesTheArgumentsInOrderAndPicksTheWorkingDirectory) {
  fs::create_directories(scratch / "install");
  fs::create_directories(scratch / "apps");
  struct Case {
    const char* name;
    std::optional<fs::path> install_dir, appimage;
    fs::path expected_cwd;
  };
  // The install folder wins over the AppImage's folder, as "both" shows; with neither, the child
  // keeps the test's own working directory.
  const Case cases[] = {
      {"install", scratch / "install", std::nullopt, scratch / "install"},
      {"appimage", std::nullopt, scratch / "apps" / "Quill.AppImage", scratch / "apps"},
      {"both", scratch / "install", scratch / "apps" / "Quill.AppImage", scratch / "install"},
      {"neither", std::nullopt, std::nullopt, fs::current_path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Args args;
    args.relaunch = place_recorder(scratch / c.name / "quill-gui");
    // An empty argument, a space and a quote would each be lost or split by careless quoting, and
    // "--args" has to arrive as an ordinary argument although the opener uses it as a marker.
    args.relaunch_args = {"--minimized", "", "two words", "a\"quote", "--args"};
    args.install_dir = c.install_dir;
    args.appimage = c.appimage;
    relaunch(args);
    const auto recording = recording_of(*args.relaunch);
    ASSERT_TRUE(recording.has_value());
    EXPECT_EQ(recording->args, args.relaunch_args);
    // Compared as folders, not as text, because the child may report the same folder under another
    // spelling.
    EXPECT_TRUE(fs::equivalent(recording->cwd, c.expected_cwd)) << recording->cwd;
    // The log grows from case to case, so only its last message belongs to this one.
    EXPECT_EQ(log_messages().back(), "relaunched " + os::display_text(*args.relaunch));
  }
}

TEST_F(Relaunch, AMissingTargetIsLoggedAsNotFound) {
  Args args;
  args.relaunch = scratch / "gone" / "quill-gui";
  relaunch(args);
  const auto messages = log_messages();
  ASSERT_EQ(messages.size(), 1u);
  // ENOENT and ERROR_FILE_NOT_FOUND/ERROR_PATH_NOT_FOUND
  EXPECT_TRUE(messages[0].starts_with("relaunch failed: ")) << messages[0];
  // POSIX reports 2 for the missing folder as well as for a missing file; Windows has 3 for a
  // missing folder.
  EXPECT_TRUE(messages[0].ends_with("(os error 2)") || messages[0].ends_with("(os error 3)"))
      << messages[0];
}

class BundleRelaunch : public Relaunch {
 protected:
  const fs::path bundle = scratch / "Quill Download Manager.app";
  const fs::path opener = place_recorder(scratch / "bin" / "open");
  Args args_for_bundle(std::vector<std::string> relaunch_args) {
    Args args;
    // The target lies three levels below the .app folder, yet the opener must be handed the .app
    // folder itself. The spaces in both names must not split an argument.
    args.relaunch = place_recorder(bundle / "Contents" / "MacOS" / "Quill Download Manager");
    args.relaunch_args = std::move(relaunch_args);
    args.install_dir = bundle / "Contents" / "MacOS";
    return args;
  }
};

TEST_F(BundleRelaunch, TheOpenerStartsTheBundleAndNothingElseStarts) {
  relaunch_with_opener(args_for_bundle({"X"}), opener);
  const auto opened = recording_of(opener);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->args,
            (std::vector<std::string>{"-a", os::display_text(bundle), "--args", "X"}));
  EXPECT_EQ(log_messages(), std::vector<std::string>{"relaunched " + os::display_text(bundle)});
}

// The marker introduces the program's own arguments, so with none to pass it must be left out and
// not stand alone at the end.
TEST_F(BundleRelaunch, WithoutRelaunchArgumentsTheOpenerGetsNoArgsMarker) {
  relaunch_with_opener(args_for_bundle({}), opener);
  const auto opened = recording_of(opener);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->args, (std::vector<std::string>{"-a", os::display_text(bundle)}));
}

TEST_F(BundleRelaunch, AFailingOpenerIsFollowedByTheDirectStart) {
  const Args args = args_for_bundle({"X"});
  {
    // Lives only for this block, so the status is unset again before the checks. The opener does
    // start here but ends with 1, unlike the next test, where it cannot start.
    RecorderStatus fails("1");
    relaunch_with_opener(args, opener);
  }
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{
                "open " + os::display_text(bundle) + " exited with " + exit_status_one(),
                "relaunched " + os::display_text(*args.relaunch)}));
  const auto direct = recording_of(*args.relaunch);
  ASSERT_TRUE(direct.has_value());
  // The direct start gets the program's arguments alone, without the opener's "-a" and "--args".
  EXPECT_EQ(direct->args, std::vector<std::string>{"X"});
  EXPECT_TRUE(fs::equivalent(direct->cwd, *args.install_dir));
}

TEST_F(BundleRelaunch, AnOpenerThatCannotStartIsFollowedByTheDirectStart) {
  const Args args = args_for_bundle({});
  relaunch_with_opener(args, scratch / "no-such-opener");
  const auto messages = log_messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0].starts_with("open " + os::display_text(bundle) + " failed: "))
      << messages[0];
  EXPECT_EQ(messages[1], "relaunched " + os::display_text(*args.relaunch));
  EXPECT_TRUE(recording_of(*args.relaunch).has_value());
}

}  // namespace
