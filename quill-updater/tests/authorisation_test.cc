// The retry with more rights: which helper each system has, how its end is judged, and a real
// retry through a stand-in for pkexec that runs the finisher as root after the first run, with
// dropped privileges, was denied.
#include "authorisation.h"

#include <gtest/gtest.h>

#include <memory>

#include "finisher_fixture.h"
#include "os/child_process.h"
#include "run.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using namespace quill::testing;
using namespace quill::updater;
using Messages = std::vector<std::string>;

TEST(AuthorisationHelper, EachSystemHasItsHelperAtItsFixedPlace) {
  const auto on_linux = helper_for(os::Platform::Linux);
  ASSERT_TRUE(on_linux.has_value());
  EXPECT_EQ(on_linux->kind, HelperKind::Pkexec);
  EXPECT_EQ(on_linux->program, "/usr/bin/pkexec");
  const auto macos = helper_for(os::Platform::MacOS);
  ASSERT_TRUE(macos.has_value());
  EXPECT_EQ(macos->kind, HelperKind::Osascript);
  EXPECT_EQ(macos->program, "/usr/bin/osascript");
  EXPECT_FALSE(helper_for(os::Platform::Windows).has_value());
  EXPECT_EQ(no_authorisation_helper().display(),
            "no authorisation helper on this system (osascript, pkexec)");
}

// The texts' status wording is the platform's (ExitStatus::display); the retry test below
// shows them whole.
TEST(AuthorisationHelper, RefusalAndCancelAreToldFromFailure) {
  const std::string refused = "authorisation was refused or cancelled";
  const std::string failed = "the update with authorisation failed";
  struct Case {
    HelperKind kind;
    os::ExitStatus status;
    std::string output;
    std::optional<std::string> verdict;  // none for success
  };
  const Case cases[] = {
      {HelperKind::Pkexec, {0, {}}, "", std::nullopt},
      {HelperKind::Pkexec, {126, {}}, "", refused},
      {HelperKind::Pkexec,
       {127, {}},
       "Error executing command as another user: Not authorized",
       refused},
      {HelperKind::Pkexec, {1, {}}, "", failed},
      {HelperKind::Pkexec, {0, 9}, "", failed},
      {HelperKind::Pkexec, {1, {}}, "execution error: User canceled. (-128)", failed},
      {HelperKind::Osascript, {0, {}}, "", std::nullopt},
      {HelperKind::Osascript, {1, {}}, "0:312: execution error: User canceled. (-128)\n", refused},
      {HelperKind::Osascript, {1, {}}, "0:312: execution error:  (1)\n", failed},
      {HelperKind::Osascript, {126, {}}, "", failed},
  };
  for (const auto& c : cases) {
    const auto judged = judge_helper_outcome(c.kind, {c.status, c.output});
    const std::string helper = c.kind == HelperKind::Pkexec ? "pkexec" : "osascript";
    const std::string what = helper + " " + c.status.display() + " " + c.output;
    if (!c.verdict) {
      EXPECT_TRUE(judged.has_value()) << what;
      continue;
    }
    ASSERT_FALSE(judged.has_value()) << what;
    EXPECT_EQ(judged.error().display(),
              *c.verdict + " (" + helper + " ended with " + c.status.display() + ")");
  }
}

#ifndef _WIN32
// A role: the finisher's run, as the user who was denied, with `helper` standing in for
// pkexec and `finisher` as the program it re-runs. Arguments: helper, finisher, release,
// install, the relaunched program.
QUILL_TEST_ROLE(run_with_helper) {
  if (args.size() != 5) return 98;
  Args run_args;
  run_args.src_dir = args[2];
  run_args.install_dir = args[3];
  run_args.relaunch = args[4];
  run_args.relaunch_args = {"--minimized"};
  const AuthorisationHelper helper{HelperKind::Pkexec, args[0]};
  const fs::path finisher = args[1];
  auto log = open_update_log();
  return run(run_args, log, [&](const Args& denied, UpdateLog& user_log) {
    return apply_with_authorisation(denied, helper, finisher, user_log);
  });
}

// One denied update: a root-owned install, a release and a relaunched program the user can
// reach, the user's log folder and root's, and the stand-in helper, a shell script.
class DeniedUpdate {
 public:
  DeniedUpdate(const fs::path& root, const std::string& helper_body) : root_(root) {
    fs::create_directories(install_);
    fs::create_directories(release_);
    fs::create_directories(user_tmp_);
    fs::create_directories(root_tmp_);
    write_file(install_ / "quill.exe", "old quill");
    write_file(release_ / "quill.exe", "new quill");
    gui_ = place_recorder(root_ / "gui" / "quill-gui");
    const std::string helper_text = "#!/bin/sh\n" + helper_body + "\n";
    write_file(helper_, helper_text);
    for (const auto& dir : {root_, install_, release_, root_tmp_, gui_.parent_path()}) {
      fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    }
    fs::permissions(helper_,
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // The user owns the log folder and the relaunched program's folder, where it records.
    EXPECT_EQ(::chown(user_tmp_.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(::chown(gui_.parent_path().c_str(), kNobody, kNobody), 0);
  }

  // The run as the unprivileged user, who keeps only the right to change user, so that the
  // stand-in helper can become root as pkexec does.
  os::Result<os::Child> start() {
    TempDirOverride temp(user_tmp_);
    std::vector<std::string> args{"--reuid=65534",
                                  "--regid=65534",
                                  "--clear-groups",
                                  "--inh-caps=+setuid,+setgid",
                                  "--ambient-caps=+setuid,+setgid",
                                  os::arg_from_path(self_program())};
    const auto role =
        role_args("run_with_helper", {helper_.native(), built_program("quill-updater").native(),
                                      release_.native(), install_.native(), gui_.native()});
    args.insert(args.end(), role.begin(), role.end());
    return os::Child::start("/usr/bin/setpriv", args);
  }

  std::string start_line() const {
    return "quill-updater 1.0.1 starting: src=" + release_.native() +
           " install=" + install_.native();
  }
  Messages user_log() const { return log_messages_of(user_tmp_ / "quill-update" / "update.log"); }
  // Each line's writer, as its "[pid]".
  Messages user_log_writers() const {
    Messages writers;
    for (const auto& line : lines_of(read_file(user_tmp_ / "quill-update" / "update.log"))) {
      writers.push_back(line.substr(0, line.find(']') + 1));
    }
    return writers;
  }
  Messages root_log() const { return log_messages_of(root_tmp_ / "quill-update" / "update.log"); }
  std::string installed() const { return read_file(install_ / "quill.exe"); }
  const fs::path& gui() const { return gui_; }

 private:
  static constexpr uid_t kNobody = 65534;
  fs::path root_;
  fs::path install_ = root_ / "Quill's $install";
  fs::path release_ = root_ / "release";
  fs::path user_tmp_ = root_ / "user-tmp";
  fs::path root_tmp_ = root_ / "root-tmp";
  fs::path helper_ = root_ / "pkexec";  // the root log folder is found beside it
  fs::path gui_;
};

class AuthorisedRetry : public ScratchTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "NOT TESTED: a real retry needs root, to deny the first run by dropping "
                      "privileges and to let the stand-in helper become root again";
    }
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "NOT TESTED: no /usr/bin/setpriv";
    fs::permissions(scratch.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }
};

TEST_F(AuthorisedRetry, AGrantedRetryUpdatesAsRootAndRelaunchesAsTheUser) {
  // As pkexec does: root, with no environment of the user's but the user's id. Root's log
  // folder is the test's, and stays empty: the user's log gets the privileged run's lines.
  DeniedUpdate granted(scratch / "granted",
                       "exec /usr/bin/setpriv --reuid=0 --regid=0 --clear-groups /usr/bin/env -i "
                       "PATH=/usr/bin:/bin PKEXEC_UID=65534 \"TMPDIR=${0%/*}/root-tmp\" \"$@\"");
  auto run = granted.start();
  ASSERT_TRUE(run.has_value());
  const auto result = run->finish();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exit_code, 0) << result->err;
  EXPECT_EQ(granted.installed(), "new quill");
  EXPECT_EQ(
      granted.user_log(),
      (Messages{granted.start_line(), "update needs authorisation: .quill-swap-lock: Permission denied (os error 13)",
                granted.start_line() + " (apply-only)", "replaced: quill.exe", "done",
                "update applied with authorisation", "relaunched " + granted.gui().native(),
                "done"}));
  EXPECT_EQ(granted.root_log(), Messages{});
  const Messages writers = granted.user_log_writers();
  ASSERT_EQ(writers.size(), 8u);
  const std::string user = writers[0], root = writers[2];
  EXPECT_NE(user, root);
  EXPECT_EQ(writers, (Messages{user, user, root, root, root, user, user, user}));
  const auto recording = recording_of(granted.gui());
  ASSERT_TRUE(recording.has_value());
  EXPECT_EQ(recording->args, Messages{"--minimized"});
}

TEST_F(AuthorisedRetry, ARefusalOrAFailedRetryFailsTheUpdateAndStillRelaunches) {
  struct Case {
    const char* helper_body;
    std::string failure;
  };
  const Case cases[] = {
      {"exit 126", "authorisation was refused or cancelled (pkexec ended with exit status: 126)"},
      {"exit 127", "authorisation was refused or cancelled (pkexec ended with exit status: 127)"},
      {"exit 1", "the update with authorisation failed (pkexec ended with exit status: 1)"},
      {"kill -KILL $$",
       "the update with authorisation failed (pkexec ended with signal: 9 "
       "(SIGKILL))"},
  };
  // Side by side: each waits out the parent pause.
  std::vector<std::unique_ptr<DeniedUpdate>> updates;
  std::vector<os::Child> runs;
  for (const auto& c : cases) {
    updates.push_back(
        std::make_unique<DeniedUpdate>(scratch / std::to_string(updates.size()), c.helper_body));
    auto run = updates.back()->start();
    ASSERT_TRUE(run.has_value()) << c.helper_body;
    runs.push_back(std::move(*run));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const DeniedUpdate& update = *updates[i];
    const auto result = runs[i].finish();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_code, 1) << c.helper_body << ": " << result->err;
    EXPECT_EQ(update.installed(), "old quill") << c.helper_body;
    EXPECT_EQ(update.user_log(),
              (Messages{update.start_line(),
                        "update needs authorisation: .quill-swap-lock: Permission denied (os error 13)",
                        "update FAILED: " + c.failure, "relaunched " + update.gui().native()}))
        << c.helper_body;
    EXPECT_TRUE(recording_of(update.gui()).has_value()) << c.helper_body;
  }
}
#endif

}  // namespace
