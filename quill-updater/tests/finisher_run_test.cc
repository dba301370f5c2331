// The built finisher end to end: a scratch install, a release, the update log in a folder of
// the test's own, and the recorder standing in for the desktop program.

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <fstream>
#include <memory>

#include "authorisation.h"
#include "finisher_fixture.h"
#include "os/child_process.h"
#include "os/env.h"
#include "os/platform.h"
#include "os/spawn.h"
#include "os/testing/exclusive_hold.h"

namespace {

using namespace quill::testing;
using Messages = std::vector<std::string>;

// Paths take two text forms here: this one is for comparing with log messages, and arg() below is
// for what goes on a command line. An expected log line built with arg() would compare the wrong
// form.
std::string shown(const fs::path& path) { return os::display_text(path); }
std::string arg(const fs::path& path) { return os::arg_from_path(path); }

// Each test fills install and release, runs the built program as a separate process, then judges
// it by exit code, log messages and the files left behind. FinisherTest's temp override covers the
// whole test, so the child writes its log below scratch, where log_messages() reads it.
class FinisherRun : public FinisherTest {
 protected:
  const fs::path install = scratch / "install";
  const fs::path release = scratch / "release";

  // Both folders start out empty. A test that puts nothing into release therefore gives the
  // finisher a valid source with no files to install.
  void SetUp() override {
    fs::create_directories(install);
    fs::create_directories(release);
  }

  os::ChildResult run_finisher(const std::vector<std::string>& args) {
    // This blocks until the finisher has exited, so its log and the swapped files can be read
    // straight away. The relaunched program is separate and may still be starting, which is why
    // recording_of() polls for it.
    auto result = os::run_captured(built_program("quill-updater"), args);
    // A fatal ASSERT cannot be used in a function that returns a value. A failed start is recorded
    // here and the caller goes on with a default ChildResult, so later failures in the same test
    // may only be consequences of this one.
    EXPECT_TRUE(result.has_value());
    return result.value_or(os::ChildResult{});
  }

  // The program's arguments for a directory install of `release` into `install`, relaunching
  // `gui` with the one argument "--minimized".
  std::vector<std::string> tree_args(const fs::path& gui) const {
    // The relaunch argument is joined with "=" here, while the bundle test passes "--relaunch-arg"
    // and its value as two arguments. Between them both spellings are covered.
    return {"--src-dir",
            arg(release),
            "--install-dir",
            arg(install),
            "--relaunch",
            arg(gui),
            "--relaunch-arg=--minimized"};
  }

  std::string tree_start_line() const {
    // The version is written out, so this text has to change together with the one the program
    // reports. Runs with "--apply-only" log the same line with " (apply-only)" after it.
    return "quill-updater 1.0.1 starting: src=" + shown(release) + " install=" + shown(install);
  }
};

// The installed names decide what is updated: quill.exe is in both folders and is replaced,
// quill-newtool.exe is only in the release and is skipped, and quill-host.exe is only in the
// install and stays. The release has no qil.exe, so that copy can only get its new content from
// the new quill.exe.
TEST_F(FinisherRun, FlatInstallIsUpdatedWithItsShortNameCopyAndRelaunched) {
  write_file(install / "quill.exe", "old quill");
  write_file(install / "qil.exe", "old quill");
  write_file(install / "quill-host.exe", "old host");
  write_file(release / "quill.exe", "new quill");
  write_file(release / "quill-newtool.exe", "not installed before");
  const fs::path gui = place_recorder(install / "quill-gui");

  const auto result = run_finisher(tree_args(gui));

  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The whole log is compared, which also fixes the order: swap, skipped names, short-name copy,
  // relaunch, and "done" last. One extra message would fail the test.
  EXPECT_EQ(log_messages(),
            (Messages{tree_start_line(), "replaced: quill.exe", "skipped:  quill-newtool.exe",
                      "bundle:   qil.exe refreshed", "relaunched " + shown(gui), "done"}));
  EXPECT_EQ(read_file(install / "quill.exe"), "new quill");
  EXPECT_EQ(read_file(install / "qil.exe"), "new quill");
  EXPECT_EQ(read_file(install / "quill-host.exe"), "old host");
  EXPECT_FALSE(fs::exists(install / "quill-newtool.exe"));
  EXPECT_FALSE(fs::exists(install / "quill.exe.old"));
  const auto relaunched = recording_of(gui);
  ASSERT_TRUE(relaunched.has_value());
  EXPECT_EQ(relaunched->args, Messages{"--minimized"});
  // The folders are compared as file system objects, because a program may report its working
  // directory in another spelling than the one it was given, for instance with symbolic links
  // resolved.
  EXPECT_TRUE(fs::equivalent(relaunched->cwd, install));
}

// The command that runs a program with `bin` as /usr/bin, in a private mount namespace (so the
// recorder there is the bundle opener and the machine's own /usr/bin stays as it is); absent,
// with the reason, where this process may not make one (it needs root and unshare).
std::expected<std::vector<std::string>, std::string> with_usr_bin(const fs::path& bin) {
  // For "sh -c", the first argument after the script becomes $0 and the rest become "$@". With
  // `bin` as the last element here, a caller appends a program and its arguments: bin is mounted
  // over /usr/bin, then exec turns the shell into that program, so the exit code and output are
  // the program's own.
  const std::vector<std::string> command = {"/usr/bin/unshare",
                                            "-m",
                                            "--",
                                            "/bin/sh",
                                            "-c",
                                            "mount --bind \"$0\" /usr/bin && exec \"$@\"",
                                            arg(bin)};
  // Nothing of the machine's /usr/bin is left to probe with: the finisher's --version.
  std::vector<std::string> probe(command.begin() + 1, command.end());
  // The probe is a trial of the full chain, since unshare can be present and still be refused the
  // namespace or the mount. It leaves out command.front() because run_captured takes the program
  // separately.
  probe.insert(probe.end(), {arg(built_program("quill-updater")), "--version"});
  const auto ran = os::run_captured(command.front(), probe);
  if (!ran) return std::unexpected("unshare cannot start: " + ran.error().display());
  if (ran->exit_code != 0) return std::unexpected("unshare -m and mount --bind: " + ran->err);
  return command;
}

TEST_F(FinisherRun, BundleGetsTheNewProgramUnderItsOwnNameAndTheVersionStamped) {
  // POSIX: /usr/bin/open is a recorder, which opens the bundle. Windows has no opener there:
  // its failed start is logged and the direct start follows.
  const bool has_opener = os::platform() != os::Platform::Windows;
  const fs::path bin = scratch / "usr-bin";
  std::vector<std::string> command;
  if (has_opener) {
    place_recorder(bin / "open");
    auto wrapper = with_usr_bin(bin);
    if (!wrapper) {
      // In CI a skip could go unnoticed, so a missing namespace counts as a failure there. FAIL
      // and GTEST_SKIP both return from the test, so the wrapper is used below only when it holds
      // a command.
      if (os::env_path("CI")) FAIL() << "NOT RUN in CI: " << wrapper.error();
      GTEST_SKIP() << "NOT TESTED: no private /usr/bin/open (" << wrapper.error() << ")";
    }
    command = std::move(*wrapper);
    command.push_back(arg(built_program("quill-updater")));
  }
  const fs::path bundle = scratch / "Quill Download Manager.app";
  const fs::path macos = bundle / "Contents" / "MacOS";
  // The bundle's program is called Quill while the release calls it quill-gui. CFBundleExecutable
  // in Info.plist carries the same name as this file, and the checks below expect the new content
  // here while the log reports the release's name.
  const std::string exe_name = std::string("Quill") + os::executable_suffix();
  fs::create_directories(macos);
  write_file(bundle / "Contents" / "Info.plist",
             "<dict>\n<key>CFBundleExecutable</key><string>" + exe_name +
                 "</string>\n<key>CFBundleVersion</key><string>2.3.0</string>\n"
                 "<key>CFBundleShortVersionString</key><string>2.3.0</string>\n</dict>\n");
  write_file(macos / exe_name, "old gui");
  // README exists on both sides, so the flat-install rule of replacing what is already there would
  // overwrite it. In a bundle it must be skipped and keep its old text.
  write_file(macos / "README", "in the bundle, yet not a program file");
  // The release's desktop program is the recorder, so a direct start proves it was put in place.
  fs::copy_file(built_program("quill-recorder"), release / "quill-gui");
  write_file(release / "README", "new readme");

  const fs::path gui = macos / exe_name;
  // The version is passed as a tag with a leading "v" and a pre-release suffix. The log repeats it
  // unchanged, but the plist must get the plain number: "v2.4.0-beta.1" becomes "2.4.0".
  const std::vector<std::string> args = {
      "--src-dir",     arg(release), "--install-dir", arg(macos),       "--app-version",
      "v2.4.0-beta.1", "--relaunch", arg(gui),        "--relaunch-arg", "X"};
  command.insert(command.end(), args.begin(), args.end());
  const auto result = has_opener
                          ? os::run_captured(command.front(), {command.begin() + 1, command.end()})
                          : os::run_captured(built_program("quill-updater"), args);

  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->exit_code, 0) << result->err;
  const Messages messages = log_messages();
  // With an opener the six messages are start, replaced, skipped, bundle, relaunched and done.
  // Without one, the failed "open" adds a seventh just before "relaunched", which moves the last
  // two indexes up by one.
  ASSERT_EQ(messages.size(), has_opener ? 6u : 7u) << ::testing::PrintToString(messages);
  EXPECT_EQ(messages[1], "replaced: quill-gui");
  EXPECT_EQ(messages[2], "skipped:  README");
  EXPECT_EQ(messages[3], "bundle:   Info.plist -> v2.4.0-beta.1");
  EXPECT_NE(read_file(bundle / "Contents" / "Info.plist")
                .find("<key>CFBundleVersion</key><string>2.4.0</string>"),
            std::string::npos);
  EXPECT_EQ(read_file(macos / "README"), "in the bundle, yet not a program file");
  EXPECT_EQ(read_file(gui), read_file(built_program("quill-recorder")));
  if (has_opener) {
    EXPECT_EQ(messages[4], "relaunched " + shown(bundle));
    EXPECT_EQ(messages[5], "done");
    // Inside the namespace /usr/bin is the same folder as bin, so what the recorder writes beside
    // itself as "open" is found here from outside, under bin.
    const auto opened = recording_of(bin / "open");
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->args, (Messages{"-a", arg(bundle), "--args", "X"}));
    return;
  }
  EXPECT_TRUE(messages[4].starts_with("open " + shown(bundle) + " failed: ")) << messages[4];
  EXPECT_EQ(messages[5], "relaunched " + shown(gui));
  EXPECT_EQ(messages[6], "done");
  const auto relaunched = recording_of(gui);
  ASSERT_TRUE(relaunched.has_value());
  EXPECT_EQ(relaunched->args, Messages{"X"});
  EXPECT_TRUE(fs::equivalent(relaunched->cwd, macos));
}

// The two rounds differ only in "--install-dir". The AppImage is replaced where it lies in both,
// and the option decides only the relaunched program's working directory: the given folder, or
// else the one that holds the AppImage.
TEST_F(FinisherRun, AppImageIsReplacedAndRelaunchedFromTheRightFolder) {
  for (const bool with_install_dir : {true, false}) {
    SCOPED_TRACE(with_install_dir ? "with --install-dir" : "without --install-dir");
    const fs::path apps = scratch / (with_install_dir ? "apps-a" : "apps-b");
    const fs::path appimage = apps / "Quill.AppImage";
    const fs::path download = scratch / "Quill-2.4.0.AppImage";
    fs::create_directories(apps);
    write_file(appimage, "old image");
    fs::permissions(appimage, fs::perms::owner_all, fs::perm_options::add);  // as installed
    // Both rounds use the same download path, so the second copy has to be allowed to overwrite
    // the first.
    fs::copy_file(built_program("quill-recorder"), download, fs::copy_options::overwrite_existing);
    std::vector<std::string> args = {"--src-file",  arg(download), "--appimage",
                                     arg(appimage), "--relaunch",  arg(appimage)};
    if (with_install_dir) args.insert(args.end(), {"--install-dir", arg(install)});
    // The log is compared in full below, so the previous round's messages must be gone. In the
    // first round there is no file yet, and fs::remove accepts that.
    fs::remove(log_file());

    const auto result = run_finisher(args);

    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The start line names the AppImage itself as the install, even in the round that passes an
    // install folder.
    EXPECT_EQ(log_messages(),
              (Messages{"quill-updater 1.0.1 starting: src=" + shown(download) +
                            " install=" + shown(appimage),
                        "replaced: Quill.AppImage", "relaunched " + shown(appimage), "done"}));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole program files.
    EXPECT_TRUE(read_file(appimage) == read_file(download));
    EXPECT_FALSE(fs::exists(apps / "Quill.AppImage.old"));
    const auto relaunched = recording_of(appimage);
    ASSERT_TRUE(relaunched.has_value());
    EXPECT_TRUE(fs::equivalent(relaunched->cwd, with_install_dir ? install : apps));
  }
}

// The source path exists but is a folder, so a check for mere existence would let it through. The
// run must fail with the old image untouched, and the user still gets the desktop program back.
TEST_F(FinisherRun, AnAppImageSourceThatIsAFolderFailsAndStillRelaunches) {
  const fs::path appimage = scratch / "Quill.AppImage";
  write_file(appimage, "old image");
  const fs::path gui = place_recorder(scratch / "quill-gui");

  const auto result = run_finisher(
      {"--src-file", arg(release), "--appimage", arg(appimage), "--relaunch", arg(gui)});

  EXPECT_EQ(result.exit_code, 1);
  const Messages messages = log_messages();
  // The start line is left out and the rest is compared exactly, which also shows that a failed
  // run does not log "done".
  EXPECT_EQ(Messages(messages.begin() + 1, messages.end()),
            (Messages{"update FAILED: no AppImage to install at " + shown(release),
                      "relaunched " + shown(gui)}));
  EXPECT_EQ(read_file(appimage), "old image");
  EXPECT_TRUE(recording_of(gui).has_value());
}

// What an interrupted run left, as its journal says: a name missing between its two renames,
// an unfinished copy. Files named alike that the journal does not list are the user's.
TEST_F(FinisherRun, AnInterruptedUpdateIsRepairedAndSaysSoBeforeItsOutcome) {
  // There is no quill.exe here: the old program exists only as quill.exe.old-1. Without the repair
  // the name would count as not installed and the release's quill.exe would be skipped, so the
  // "replaced" message depends on the repair running first.
  write_file(install / "quill.exe.old-1", "old quill");
  write_file(install / "quill.exe.new", "new qu");
  write_file(install / "qil.exe", "old quill");
  write_file(install / "qil.exe.old", "my notes");
  write_file(release / "quill.exe", "new quill");
  // A pair line gives the installed name, its new copy and its set-aside original, in that order.
  // The set-aside name is read from the journal and not derived from the installed one, as
  // ".old-1" shows.
  write_file(install / ".quill-swap-journal",
             "quill-updater swap journal 1\npair quill.exe quill.exe.new quill.exe.old-1\n"
             "ready\nend\n");
  const fs::path appimage = scratch / "Quill.AppImage";
  // For an AppImage the journal lies in the folder that holds it, here scratch. No
  // Quill.AppImage.new exists although the journal lists one, so only the "put back" repair is
  // expected and no deletion.
  write_file(scratch / "Quill.AppImage.old", "old image");
  write_file(scratch / "download", "new image");
  write_file(scratch / ".quill-swap-journal",
             "quill-updater swap journal 1\n"
             "pair Quill.AppImage Quill.AppImage.new Quill.AppImage.old\nready\nend\n");

  const auto tree =
      run_finisher({"--src-dir", arg(release), "--install-dir", arg(install), "--apply-only"});

  EXPECT_EQ(tree.exit_code, 0);
  EXPECT_EQ(log_messages(),
            (Messages{tree_start_line() + " (apply-only)",
                      "repaired: quill.exe put back from quill.exe.old-1",
                      "repaired: unfinished quill.exe.new deleted", "replaced: quill.exe",
                      "bundle:   qil.exe refreshed", "done"}));
  for (const char* name : {"quill.exe", "qil.exe"}) {
    EXPECT_EQ(read_file(install / name), "new quill") << name;
  }
  EXPECT_EQ(read_file(install / "qil.exe.old"), "my notes");
  // The three entries are quill.exe, qil.exe and the user's qil.exe.old. The count proves that the
  // journal, the unfinished copy and quill.exe.old-1 are gone without naming them.
  EXPECT_EQ(std::distance(fs::directory_iterator(install), fs::directory_iterator()), 3);

  fs::remove(log_file());
  const auto image = run_finisher(
      {"--src-file", arg(scratch / "download"), "--appimage", arg(appimage), "--apply-only"});

  EXPECT_EQ(image.exit_code, 0);
  const Messages messages = log_messages();
  EXPECT_EQ(Messages(messages.begin() + 1, messages.end()),
            (Messages{"repaired: Quill.AppImage put back from Quill.AppImage.old",
                      "replaced: Quill.AppImage", "done"}));
  EXPECT_EQ(read_file(appimage), "new image");
  EXPECT_FALSE(fs::exists(scratch / "Quill.AppImage.old"));
  EXPECT_FALSE(fs::exists(scratch / ".quill-swap-journal"));
}

// The swap alone sets the exit code. A relaunch target that does not exist is logged between
// "replaced" and "done", and the run still ends with 0.
TEST_F(FinisherRun, TheRelaunchNeverDecidesTheOutcome) {
  write_file(install / "quill.exe", "old quill");
  write_file(release / "quill.exe", "new quill");
  const fs::path missing = scratch / "gone" / "quill-gui";
  const auto failed_start = run_finisher(tree_args(missing));
  EXPECT_EQ(failed_start.exit_code, 0);
  Messages messages = log_messages();
  ASSERT_EQ(messages.size(), 4u) << ::testing::PrintToString(messages);
  EXPECT_TRUE(messages[2].starts_with("relaunch failed: ")) << messages[2];
  EXPECT_EQ(messages[3], "done");

  // A swap-only run starts nothing, even with a target.
  fs::remove(log_file());
  const fs::path gui = place_recorder(scratch / "quill-gui");
  auto swap_only = tree_args(gui);
  swap_only.push_back("--apply-only");
  // The first run has already installed this content, yet quill.exe is expected as "replaced"
  // again: equal content does not make the finisher skip a file.
  EXPECT_EQ(run_finisher(swap_only).exit_code, 0);
  EXPECT_EQ(log_messages(),
            (Messages{tree_start_line() + " (apply-only)", "replaced: quill.exe", "done"}));
  // That nothing was started can only be shown by waiting for a while. Half a second replaces the
  // default of 20 s, which this passing check would otherwise spend in full.
  EXPECT_FALSE(recording_of(gui, std::chrono::milliseconds(500)).has_value());
}

TEST_F(FinisherRun, PausesForTheParentUnlessSwapOnly) {
  using Clock = std::chrono::steady_clock;
  // The time covers the whole process, start and exit included, so only the difference between the
  // two kinds of run says something about the pause itself.
  const auto timed = [&](std::vector<std::string> args) {
    const auto start = Clock::now();
    EXPECT_EQ(run_finisher(args).exit_code, 0);
    return Clock::now() - start;
  };
  const std::vector<std::string> args = {"--src-dir", arg(release), "--install-dir", arg(install)};
  auto swap_only = args;
  swap_only.push_back("--apply-only");

  // Alternated and compared by their fastest runs, so that a loaded machine, which slows both
  // alike, cannot hide the pause or invent one.
  auto fastest_paused = Clock::duration::max();
  auto fastest_swap_only = Clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    // For example, paused runs of 1900, 1250 and 1400 ms give 1250, and swap-only runs of 50, 700
    // and 60 ms give 50. The difference of 1200 ms passes the 900 ms limit, although one slow
    // swap-only run took 700 ms.
    fastest_paused = std::min(fastest_paused, timed(args));
    fastest_swap_only = std::min(fastest_swap_only, timed(swap_only));
  }

  EXPECT_GE(fastest_paused, std::chrono::milliseconds(1200));
  EXPECT_GE(fastest_paused - fastest_swap_only, std::chrono::milliseconds(900));
  // An empty release replaces nothing, and says so.
  EXPECT_EQ(log_messages()[1], "replaced: ");
}

// A file held open past the rename attempts (about 20 s).
TEST_F(FinisherRun, AnInstalledFileHeldOpenFailsTheUpdateAndLeavesTheInstallAlone) {
  if (!os::exclusive_hold_supported()) {
    GTEST_SKIP() << "files cannot be held against renames on this system; "
                    "the permission test covers a failing rename here";
  }
  write_file(install / "quill.exe", "old quill");
  write_file(release / "quill.exe", "new quill");
  const fs::path gui = place_recorder(scratch / "quill-gui");
  os::ChildResult result;
  {
    // The braces end the hold before the file is read back below. The result is declared outside
    // them so that it outlives the hold.
    HeldFile held(install / "quill.exe");
    ASSERT_TRUE(held.held());
    result = run_finisher(tree_args(gui));
  }
  EXPECT_EQ(result.exit_code, 1);
  const Messages messages = log_messages();
  ASSERT_EQ(messages.size(), 3u) << ::testing::PrintToString(messages);
  EXPECT_TRUE(messages[1].starts_with("update FAILED: ")) << messages[1];
  EXPECT_TRUE(messages[1].ends_with("(os error 32)")) << messages[1];
  EXPECT_EQ(messages[2], "relaunched " + shown(gui));
  EXPECT_EQ(read_file(install / "quill.exe"), "old quill");
  // A failed update must also leave no set-aside copy, or the install would differ from what it
  // was before the run.
  EXPECT_FALSE(fs::exists(install / "quill.exe.old"));
}

// Whether file permissions keep this process from writing (they do not for root).
bool permissions_are_enforced(const fs::path& probe_dir) {
  fs::create_directories(probe_dir);
  fs::permissions(probe_dir, fs::perms::owner_read | fs::perms::owner_exec);
  // The stream is a temporary, so it is closed at the end of this statement, before the folder is
  // removed. If it opens, the process can write despite the missing write permission and the
  // function returns false.
  const bool denied = !std::ofstream(probe_dir / "probe");
  fs::permissions(probe_dir, fs::perms::owner_all);
  fs::remove_all(probe_dir);
  return denied;
}

// A finisher run whose writes inside its install are denied for real: under Windows a folder
// stands where the journal is first written, and deleting a folder as a file is access denied; on
// POSIX the install is not writable for the finisher (run as an unprivileged user when we are
// root).
class DeniedRun {
 public:
  // The recorder is placed in root_, outside install_, so the denial hits the swap but not the
  // relaunch. All files are written before the permissions change, because afterwards this process
  // may be kept out of install_ as well.
  DeniedRun(const fs::path& root, const fs::path& release, std::vector<std::string> prefix)
      : root_(root), install_(root / "install") {
    fs::create_directories(install_);
    write_file(install_ / "quill.exe", "old quill");
    gui_ = place_recorder(root_ / "quill-gui");
    // Its own log folder, which an unprivileged finisher may create.
    fs::permissions(root_, fs::perms::all | fs::perms::sticky_bit);
    // There are three cases. Where files can be held, the folder causes the denial. Without a
    // prefix, the finisher runs as this user, so the write permission is taken away. With a
    // prefix, install_ belongs to the user who created it and the finisher runs as another, so
    // nothing more is done.
    if (os::exclusive_hold_supported()) {
      fs::create_directories(install_ / ".quill-swap-journal.tmp");
    } else if (prefix.empty()) {
      fs::permissions(install_, fs::perms::owner_read | fs::perms::owner_exec);
    }
    // The prefix is moved from only after the check above has looked at it. The finished list
    // starts with the program to run, which is the prefix's own program if there is one and the
    // finisher otherwise.
    args_ = std::move(prefix);
    args_.insert(args_.end(), {os::arg_from_path(built_program("quill-updater")), "--src-dir",
                               os::arg_from_path(release), "--install-dir",
                               os::arg_from_path(install_), "--relaunch", os::arg_from_path(gui_)});
  }
  // Write permission comes back so that quill.exe can be deleted along with the scratch folder. A
  // DeniedRun is a local of the test body and so is destroyed before the fixture.
  ~DeniedRun() { fs::permissions(install_, fs::perms::owner_all); }

  const fs::path& gui() const { return gui_; }
  const fs::path& install() const { return install_; }
  fs::path log_file() const { return root_ / "quill-update" / "update.log"; }

  // Started with the log in this run's own folder.
  os::Result<os::Child> start(bool apply_only) {
    // The override is needed only while the child starts, since a process keeps the environment it
    // was given. That lets two runs overlap and still write to separate logs.
    TempDirOverride temp(root_);
    auto args = args_;
    if (apply_only) args.push_back("--apply-only");
    const fs::path program = os::path_from_arg(args.front());
    args.erase(args.begin());
    return os::Child::start(program, args);
  }

 private:
  fs::path root_, install_, gui_;
  std::vector<std::string> args_;
};

TEST_F(FinisherRun, ADeniedSwapTakesTheAuthorisationBranchUnlessSwapOnly) {
  if (const auto helper = quill::updater::system_authorisation_helper()) {
    GTEST_SKIP() << "this system has " << helper->program
                 << ": the denied run would ask for real authorisation (authorisation_test.cc "
                    "retries through a stand-in instead)";
  }
  write_file(release / "quill.exe", "new quill");
  std::vector<std::string> unprivileged;
  // The hold check comes first, so the permission probe runs only where permissions are the means
  // of denial. The prefix stays empty for an ordinary user, whom the permissions already stop.
  if (!os::exclusive_hold_supported() && !permissions_are_enforced(scratch / "probe")) {
    const fs::path setpriv = "/usr/bin/setpriv";
    if (!fs::exists(setpriv)) GTEST_SKIP() << "running privileged without setpriv: no real denial";
    // Clearing the supplementary groups matters as much as changing the user, since a group kept
    // from the privileged parent could still grant access.
    unprivileged = {os::arg_from_path(setpriv), "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  DeniedRun full(scratch / "full", release, unprivileged);
  DeniedRun swap_only(scratch / "swap-only", release, unprivileged);

  // Side by side: on POSIX each waits out the rename attempts (about 20 s).
  auto full_run = full.start(false);
  auto swap_only_run = swap_only.start(true);
  ASSERT_TRUE(full_run.has_value() && swap_only_run.has_value());
  // The swap-only run goes on while this waits, so the two together take about as long as the
  // slower one.
  const auto full_result = full_run->finish();
  const auto swap_only_result = swap_only_run->finish();

  const std::string denied = os::exclusive_hold_supported() ? "(os error 5)" : "(os error 13)";
  ASSERT_TRUE(full_result.has_value());
  EXPECT_EQ(full_result->exit_code, 1) << full_result->err;
  Messages messages = log_messages_of(full.log_file());
  // The full run logs four messages: start, the denied swap, the missing helper and the relaunch.
  // The denial's own error stands in the second message, and the final failure names the missing
  // helper instead.
  ASSERT_EQ(messages.size(), 4u) << ::testing::PrintToString(messages);
  EXPECT_TRUE(messages[1].starts_with("update needs authorisation: ")) << messages[1];
  EXPECT_TRUE(messages[1].ends_with(denied)) << messages[1];
  EXPECT_EQ(messages[2],
            "update FAILED: no authorisation helper on this system (osascript, pkexec)");
  EXPECT_EQ(messages[3], "relaunched " + shown(full.gui()));
  EXPECT_TRUE(recording_of(full.gui()).has_value());

  ASSERT_TRUE(swap_only_result.has_value());
  EXPECT_EQ(swap_only_result->exit_code, 1) << swap_only_result->err;
  messages = log_messages_of(swap_only.log_file());
  // Both runs were given "--relaunch", but the swap-only one stops after two messages: the denial
  // is its final failure, with neither a request for authorisation nor a relaunch.
  ASSERT_EQ(messages.size(), 2u) << ::testing::PrintToString(messages);
  EXPECT_TRUE(messages[0].ends_with(" (apply-only)"));
  EXPECT_TRUE(messages[1].starts_with("update FAILED: ")) << messages[1];
  EXPECT_TRUE(messages[1].ends_with(denied)) << messages[1];

  for (const auto* run : {&full, &swap_only}) {
    EXPECT_EQ(read_file(run->install() / "quill.exe"), "old quill");
  }
}

}  // namespace
