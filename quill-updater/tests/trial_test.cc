// The new release's program watched after the commit (--verify-start), with the built finisher:
// an install whose program is the stand-in of tools/trial_program.cc, and a release whose copy
// of it runs, ends at once or later, with or without success, crashes, or is no program at all.
// What is checked: the install afterwards, which programs ran and how often, the status and
// the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "finisher_fixture.h"
#include "os/platform.h"
#include "os/spawn.h"
#include "signed_fixtures.h"
#include "transaction/release_record.h"
#include "transaction/undone_release.h"
#include "trial.h"

#ifndef _WIN32
#include <sys/wait.h>

#include <cerrno>
#endif

namespace {

using namespace quill::testing;
using Messages = std::vector<std::string>;

std::string shown(const fs::path& path) { return os::display_text(path); }
std::string arg(const fs::path& path) { return os::arg_from_path(path); }

// A copy of the stand-in at `file` that behaves as `behaviour` says (its source's top).
void place_program(const fs::path& file, const std::string& behaviour) {
  fs::copy_file(built_program("quill-trial-program"), file, fs::copy_options::overwrite_existing);
  std::ofstream(file, std::ios::binary | std::ios::app)
      << "\n#quill-trial-program " << behaviour << "\n";
}

bool has(const Messages& messages, const std::string& line) {
  return std::find(messages.begin(), messages.end(), line) != messages.end();
}

// The line that starts with `prefix`, or "".
std::string line_starting(const Messages& messages, const std::string& prefix) {
  for (const auto& line : messages) {
    if (line.starts_with(prefix)) return line;
  }
  return "";
}

constexpr const char* kNoTrialInBundle =
    "start not verified: a bundle is started through /usr/bin/open, which does not say whether "
    "the program started";

// The new program of a release that lacks a DLL the program needs (Windows).
constexpr const char* kNeedsLibrary = "needs a library";

class TrialRun : public FinisherTest {
 protected:
  const fs::path install = scratch / "install";
  const fs::path release = scratch / "release";
  const fs::path starts = scratch / "starts.log";
  const fs::path program_name = fs::path(std::string("quill-gui") + os::executable_suffix());
  const fs::path program = install / program_name;
  EnvOverride env;

  void SetUp() override { env.set("QUILL_TRIAL_STARTS", starts); }

  // Old: the program (v1, which ends at once with success), quill.exe and its copy qil.exe, a
  // library. The release brings all but qil.exe; its program does what `behaviour` says, or
  // is no program at all when that is empty.
  void prepare(const std::string& behaviour) {
    fs::remove_all(install);
    fs::remove_all(release);
    fs::remove(starts);
    fs::remove(log_file());
    fs::create_directories(install);
    fs::create_directories(release);
    place_program(program, "v1 exit 0");
    write_file(install / "quill.exe", "old quill");
    write_file(install / "qil.exe", "old quill");
    write_file(install / "lib.dll", "old lib");
    write_file(release / "quill.exe", "new quill");
    write_file(release / "lib.dll", "new lib");
    if (behaviour.empty()) {
      write_file(release / program_name, "this is no program\n");
    } else if (behaviour == kNeedsLibrary) {
      // Shipped without the DLL it needs.
      fs::copy_file(built_program("quill-trial-needs-library"), release / program_name);
    } else {
      place_program(release / program_name, behaviour);
    }
  }

  // The finisher, waited for alone: the programs it starts may run on after it.
  int run_finisher(std::optional<int> trial) {
    std::vector<std::string> args = {"--src-dir",
                                     arg(release),
                                     "--install-dir",
                                     arg(install),
                                     "--relaunch",
                                     arg(program),
                                     "--relaunch-arg=--minimized"};
    if (trial) args.push_back("--verify-start=" + std::to_string(*trial));
    auto status =
        os::spawn_and_wait({.program = built_program("quill-updater"), .args = args, .cwd = {}});
    EXPECT_TRUE(status.has_value());
    return status ? static_cast<int>(status->code) : -1;
  }

  // The lines the started programs wrote once `count` starts are there (within 20 s).
  std::vector<std::string> programs_started(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const auto lines = lines_of(read_file(starts));
      const auto started = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return !line.ends_with(" ended");
      });
      if (static_cast<std::size_t>(started) >= count ||
          std::chrono::steady_clock::now() >= deadline) {
        return lines;
      }
      os::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Until the program labelled `label` says it ended (within 20 s), so that no program still
  // runs from a file the test replaces or deletes.
  void wait_until_ended(const std::string& label) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (read_file(starts).find(label + " ended") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      os::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // "new" or "old" when every program file is, else "mixed".
  std::string install_state() const {
    const std::string release_program = read_file(release / program_name);
    int new_ones = (read_file(program) == release_program) +
                   (read_file(install / "quill.exe") == "new quill") +
                   (read_file(install / "qil.exe") == "new quill") +
                   (read_file(install / "lib.dll") == "new lib");
    int old_ones = (read_file(program) != release_program) +
                   (read_file(install / "quill.exe") == "old quill") +
                   (read_file(install / "qil.exe") == "old quill") +
                   (read_file(install / "lib.dll") == "old lib");
    return new_ones == 4 ? "new" : old_ones == 4 ? "old" : "mixed";
  }

  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(install)) {
      names.insert(shown(entry.path().filename()));
    }
    return names;
  }
  std::set<std::string> program_files() const {
    return {shown(program_name), "quill.exe", "qil.exe", "lib.dll"};
  }
};

std::string crash_status() {
  return os::platform() == os::Platform::Windows ? "exit code: 0xc0000005" : "signal: 11 (SIGSEGV)";
}

TEST_F(TrialRun, EachWayTheNewProgramFaresEndsTheUpdateForwardOrBack) {
  const std::string three = os::ExitStatus{.code = 3, .signal = {}}.display();
  const std::string zero = os::ExitStatus{.code = 0, .signal = {}}.display();
  struct Case {
    const char* name;
    std::string behaviour;  // of the new program; empty: no program
    bool started;
    std::string outcome;  // the start of the trial's line
  };
  std::vector<Case> cases = {
      {"runs", "v2 run 2500", true, "started: still running after 1 s"},
      {"ends at once with success", "v2 exit 0", true, "started: ended with " + zero + " "},
      {"fails once the trial is over", "v2 exit 3 after 2500", true,
       "started: still running after 1 s"},
      {"fails at once", "v2 exit 3", false,
       "update rolled back: the new release's program ended with " + three + " "},
      {"crashes", "v2 crash", false,
       "update rolled back: the new release's program ended with " + crash_status() + " "},
      {"is no program", "", false, "update rolled back: the new release's program did not start ("},
  };
  if (os::platform() == os::Platform::Windows) {
    cases.push_back({"lacks a DLL", kNeedsLibrary, false,
                     "update rolled back: the new release's program ended with exit code: "
                     "0xc0000135 "});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.behaviour);
    const int status = run_finisher(1);
    const auto messages = log_messages();
    const std::string outcome = line_starting(messages, c.outcome);
    EXPECT_FALSE(outcome.empty()) << read_file(log_file());
    EXPECT_TRUE(has(messages, "bundle:   qil.exe refreshed"));
    if (c.started) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(install_state(), "new");
      EXPECT_EQ(listing(), program_files()) << "nothing set aside is left";
      EXPECT_EQ(messages.back(), "done");
      EXPECT_EQ(programs_started(1).front(), "v2 --minimized");
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(install_state(), "old");
      auto expected = program_files();
      expected.insert(".quill-undone-release");
      EXPECT_EQ(listing(), expected);
      EXPECT_TRUE(outcome.ends_with("; the previous release is back")) << outcome;
      EXPECT_FALSE(has(messages, "done"));
      // The new program once (when it could start), then the previous one, plainly.
      EXPECT_EQ(messages.back(), "relaunched " + shown(program));
      // A program that never got to run its own code wrote no start.
      const bool new_one_ran = !c.behaviour.empty() && c.behaviour != kNeedsLibrary;
      const auto ran = programs_started(new_one_ran ? 2 : 1);
      const Messages expected_runs =
          !new_one_ran ? Messages{"v1 --minimized"} : Messages{"v2 --minimized", "v1 --minimized"};
      EXPECT_EQ(ran, expected_runs);
    }
    // Programs still running end before the next case replaces their files.
    if (c.behaviour.find("2500") != std::string::npos) {
      wait_until_ended("v2");
    }
    os::sleep_for(std::chrono::milliseconds(200));
  }
}

// Where nothing can be watched the update goes on as without the option, and one line says why.
TEST_F(TrialRun, WhereNoStartCanBeWatchedTheUpdateLandsAndTheLogSaysWhy) {
  const fs::path bundled = scratch / "Quill.app" / "Contents" / "MacOS" / program_name;
  const std::vector<std::string> tree = {"--src-dir", arg(release), "--install-dir", arg(install),
                                         "--verify-start=1"};
  struct Case {
    const char* name;
    std::vector<std::string> more;
    std::string line;
  };
  std::vector<Case> cases = {
      {"a swap-only run",
       {"--apply-only"},
       "start not verified: a swap-only run starts no program"},
      {"no program to start", {}, "start not verified: no program to start (--relaunch)"},
  };
  // Windows has no opener, so the bundle's program is started directly after it; a system with
  // one would run it here (finisher_run_test.cc gives it a private one).
  if (os::platform() == os::Platform::Windows) {
    cases.push_back({"a bundle's program", {"--relaunch", arg(bundled)}, kNoTrialInBundle});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare("v2 exit 3");
    fs::create_directories(bundled.parent_path());
    place_program(bundled, "bundled exit 3");
    auto args = tree;
    args.insert(args.end(), c.more.begin(), c.more.end());
    auto status =
        os::spawn_and_wait({.program = built_program("quill-updater"), .args = args, .cwd = {}});
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0u) << read_file(log_file());
    EXPECT_EQ(install_state(), "new");
    EXPECT_EQ(listing(), program_files());
    const auto messages = log_messages();
    EXPECT_TRUE(has(messages, c.line)) << read_file(log_file());
    // Under Wine, "/usr/bin/open" is this machine's own opener (xdg-open), and in a loaded
    // full run the log has ended at the bundle's line more than once; what this row holds is
    // that line and the update landing.
    if (std::string(c.name) != "a bundle's program") {
      EXPECT_EQ(messages.back(), "done");
    }
  }
}

TEST(NoTrialReason, ABundleIsNeverWatched) {
  quill::updater::Args args;
  args.src_dir = "release";
  args.install_dir = "install";
  args.verify_start = 5;
  args.relaunch = fs::path("install") / "quill-gui";
  EXPECT_EQ(quill::updater::no_trial_reason(args), std::nullopt);
  args.relaunch = fs::path("Quill.app") / "Contents" / "MacOS" / "Quill";
  EXPECT_EQ(quill::updater::no_trial_reason(args), std::string(kNoTrialInBundle));
  args.relaunch = fs::path("install") / "quill-gui";
  args.install_dir = fs::path("Quill.app") / "Contents" / "MacOS";
  EXPECT_EQ(quill::updater::no_trial_reason(args), std::string(kNoTrialInBundle));
}

// An AppImage install is the program itself: the installed file back when the new one does
// not start, the downloaded one left where it is.
TEST_F(TrialRun, AnAppImageThatDoesNotStartIsPutBackAndOneThatRunsStays) {
  const fs::path folder = scratch / "apps";
  const fs::path appimage = folder / (std::string("Quill.AppImage") + os::executable_suffix());
  const fs::path download = scratch / "downloads" / "Quill-new.AppImage";
  fs::create_directories(folder);
  fs::create_directories(download.parent_path());
  const auto update = [&] {
    fs::remove(log_file());
    auto status =
        os::spawn_and_wait({.program = built_program("quill-updater"),
                            .args = {"--src-file", arg(download), "--appimage", arg(appimage),
                                     "--relaunch", arg(appimage), "--verify-start", "1"},
                            .cwd = {}});
    EXPECT_TRUE(status.has_value());
    return status ? static_cast<int>(status->code) : -1;
  };

  place_program(appimage, "v1 exit 0");
  const std::string installed = read_file(appimage);
  place_program(download, "v2 exit 3");
  EXPECT_EQ(update(), 1) << read_file(log_file());
  EXPECT_EQ(read_file(appimage), installed);
  EXPECT_FALSE(line_starting(log_messages(), "update rolled back: ").empty());
  EXPECT_EQ(programs_started(2), (Messages{"v2", "v1"}));

  place_program(download, "v3 run 2000");
  EXPECT_EQ(update(), 0) << read_file(log_file());
  EXPECT_EQ(read_file(appimage), read_file(download));
  EXPECT_EQ(log_messages().back(), "done");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(shown(entry.path().filename()));
  EXPECT_EQ(names, std::set<std::string>{shown(appimage.filename())})
      << "nothing set aside, and the record of the undone release went";
  EXPECT_EQ(programs_started(3).back(), "v3");
  wait_until_ended("v3");
}

TEST_F(TrialRun, WithoutTheOptionAProgramThatFailsAtOnceKeepsTheUpdate) {
  prepare("v2 exit 3");
  EXPECT_EQ(run_finisher(std::nullopt), 0);
  EXPECT_EQ(install_state(), "new");
  EXPECT_EQ(listing(), program_files());
  EXPECT_EQ(log_messages().back(), "done");
  EXPECT_EQ(line_starting(log_messages(), "started: "), "");
  EXPECT_EQ(programs_started(1), Messages{"v2 --minimized"});
}

TEST_F(TrialRun, AReleaseUndoneIsRefusedWhenOfferedAgainAndANewerOneLands) {
  prepare("v2 exit 3");
  ASSERT_EQ(run_finisher(1), 1);
  ASSERT_EQ(install_state(), "old");
  const auto undone =
      quill::updater::parse_undone_release(read_file(install / ".quill-undone-release"));
  ASSERT_TRUE(undone.has_value());
  fs::remove(log_file());

  EXPECT_EQ(run_finisher(1), 1);
  const auto messages = log_messages();
  const std::string refused = line_starting(messages, "update FAILED: ");
  EXPECT_TRUE(
      refused.starts_with("update FAILED: this release did not start on this machine on 20"))
      << read_file(log_file());
  EXPECT_TRUE(refused.ends_with(" and was undone; nothing was changed")) << refused;
  EXPECT_EQ(line_starting(messages, "replaced: "), "") << "nothing was swapped";
  EXPECT_EQ(install_state(), "old");
  // Refused without a trial: only the previous program was started.
  EXPECT_EQ(programs_started(3), (Messages{"v2 --minimized", "v1 --minimized", "v1 --minimized"}));

  // The publisher's fix: any other release.
  place_program(release / program_name, "v3 run 1500");
  fs::remove(log_file());
  EXPECT_EQ(run_finisher(1), 0) << read_file(log_file());
  EXPECT_EQ(log_messages().back(), "done");
  EXPECT_EQ(listing(), program_files()) << "the record of the undone release went";
  EXPECT_EQ(programs_started(4).back(), "v3 --minimized");
  wait_until_ended("v3");
}

// The finisher is gone while the program it watched runs on: no zombie, nothing of the
// finisher's holding it.
TEST_F(TrialRun, AProgramStillRunningOutlivesTheFinisher) {
  prepare("v2 run 5000");
  ASSERT_EQ(run_finisher(1), 0);
  EXPECT_EQ(programs_started(1), Messages{"v2 --minimized"}) << "still running";
#ifndef _WIN32
  // Its parent is neither the finisher (gone) nor this test: init, or a subreaper.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
#endif
  wait_until_ended("v2");
  EXPECT_EQ(lines_of(read_file(starts)), (Messages{"v2 --minimized", "v2 ended"}));
}

// A signed release undone: its files, qil.exe, the trusted key and the record of the signing
// time all as before.
class SignedTrialRun : public SignedFixtureTest {
 protected:
  TempDirOverride temp{scratch.path()};
  EnvOverride env;
  const fs::path install = scratch / "install";
  const fs::path release = scratch / "release";
  const fs::path starts = scratch / "starts.log";
  const fs::path program = install / (std::string("quill-gui") + os::executable_suffix());
};

TEST_F(SignedTrialRun, TheRecordAndTheKeyGoBackWithTheFiles) {
  using quill::updater::kRecordName;
  using quill::updater::record_text;
  env.set("QUILL_TRIAL_STARTS", starts);
  copy_signed_tree(release, "newer");
  fs::create_directories(install);
  for (const char* name : {"quill.exe", "qil.exe", "quill-host.exe", "readme.txt"}) {
    write_file(install / name,
               std::string("old ") + (std::string(name) == "qil.exe" ? "quill.exe" : name));
  }
  // An older key of the install's, which the release's replaces.
  write_file(install / "quill-release.pub", read_file(signed_dir / "key.pub") + "\n");
  const std::string record = record_text(1796904000);
  write_file(install / fs::path(std::string(kRecordName)), record);
  // The installed program fails with the new release's files around it.
  place_program(program, "v1 exit 3");
  std::map<std::string, std::string> before;
  for (const auto& entry : fs::directory_iterator(install)) {
    before[shown(entry.path().filename())] = read_file(entry.path());
  }

  const std::vector<std::string> args = {"--src-dir",  arg(release), "--install-dir",  arg(install),
                                         "--relaunch", arg(program), "--verify-start", "5"};
  auto status =
      os::spawn_and_wait({.program = built_program("quill-updater"), .args = args, .cwd = {}});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 1u);
  const auto messages = log_messages_of(scratch / "quill-update" / "update.log");
  EXPECT_TRUE(has(messages, "bundle:   qil.exe refreshed"));
  EXPECT_FALSE(line_starting(messages, "update rolled back: ").empty());

  std::map<std::string, std::string> after;
  for (const auto& entry : fs::directory_iterator(install)) {
    after[shown(entry.path().filename())] = read_file(entry.path());
  }
  const auto undone = quill::updater::parse_undone_release(after[".quill-undone-release"]);
  ASSERT_TRUE(undone.has_value());
  EXPECT_TRUE(undone->release.starts_with("signed 1798459200 ")) << undone->release;
  after.erase(".quill-undone-release");
  EXPECT_EQ(after, before);
}

}  // namespace
