/*
 * Checks the ways of starting a program: waiting for its end, releasing it at once, and watching
 * it for a limited time. The program started is this test binary itself, told by its arguments to
 * play one of the roles below. A role leaves its evidence in an exit code, a signal or a file in
 * the scratch folder, and the test reads it from there. Where a program outlives the call, the
 * test polls for its file up to a deadline, and on POSIX also checks that no child process is left
 * behind.
 */
#include "os/spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "os/process.h"
#include "os/text.h"
#include "testing/support.h"

#ifndef _WIN32
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#endif

namespace {

using namespace quill::testing;

// Writes its working directory and its arguments, one per line, to the file args[0] names.
QUILL_TEST_ROLE(record_start) {
  // Binary, so that Windows does not turn "\n" into "\r\n" and one expected text serves all
  // platforms.
  std::ofstream out(os::path_from_arg(args.at(0)), std::ios::binary);
  out << os::display_text(fs::current_path()) << "\n";
  // Starts at 1, as args[0] is the record's own path. An empty argument still gets its line, so a
  // dropped one would show.
  for (std::size_t i = 1; i < args.size(); ++i) out << args[i] << "\n";
  return 0;
}

// On POSIX just the low 8 bits of the code reach the parent, so tests there keep to small values;
// Windows keeps all 32.
QUILL_TEST_ROLE(exit_with) { return std::atoi(args.at(0).c_str()); }

// Sleeps args[0] milliseconds, then writes "ran on" to the file args[1] names.
QUILL_TEST_ROLE(run_on_then_write) {
  // The sleep comes before the file is opened, so an empty or absent file means the program has
  // not got this far.
  os::sleep_for(std::chrono::milliseconds(std::atoi(args.at(0).c_str())));
  std::ofstream(os::path_from_arg(args.at(1)), std::ios::binary) << "ran on";
  return 0;
}

#ifndef _WIN32
QUILL_TEST_ROLE(die_by_signal) {
  // The default action of SIGTERM ends the process here. Were the signal ignored, the return would
  // show up as a plain success and fail the tests.
  std::raise(SIGTERM);
  return 0;
}
#endif

os::SpawnRequest self_in_role(const std::string& role, std::vector<std::string> args,
                              std::optional<fs::path> cwd = std::nullopt) {
  return {.program = self_program(), .args = role_args(role, std::move(args)), .cwd = cwd};
}

// A started program is not this process's child (POSIX), so it can never become a zombie
// here; Windows keeps no parent link to check.
void expect_no_child() {
#ifndef _WIN32
  // waitpid gives 0 for a child still running and a process id for one that has ended; -1 with
  // ECHILD means there is no child at all. It asks about the whole process, so a child left by an
  // earlier test would fail this too.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
#endif
}

TEST(ExitStatusText, UsesThePlatformsWording) {
#ifdef _WIN32
  EXPECT_EQ((os::ExitStatus{.code = 0, .signal = {}}).display(), "exit code: 0");
  // The largest code without the top bit is still written in decimal; the next case has that bit
  // set and is written in hex, as Windows exception codes are usually given.
  EXPECT_EQ((os::ExitStatus{.code = 0x7fffffff, .signal = {}}).display(), "exit code: 2147483647");
  EXPECT_EQ((os::ExitStatus{.code = 0xc0000005, .signal = {}}).display(), "exit code: 0xc0000005");
#else
  EXPECT_EQ((os::ExitStatus{.code = 3, .signal = {}}).display(), "exit status: 3");
  // A signal decides the wording even though the code beside it is 0.
  EXPECT_EQ((os::ExitStatus{.code = 0, .signal = 9}).display(), "signal: 9 (SIGKILL)");
#endif
}

using Spawn = ScratchTest;

TEST_F(Spawn, WaitedProgramGetsArgumentsInOrderAndTheWorkingDirectory) {
  const fs::path record = scratch / "record.txt";
  fs::create_directories(scratch / "work dir");
  // The first argument is used up by the role as its record path. The others are ones that
  // careless quoting would lose, split or join: an empty one, a blank, a quote and a backslash at
  // the end.
  const std::vector<std::string> args = {
      os::display_text(record), "plain", "", "with blank", "quote\"d", "trailing\\"};
  auto status = os::spawn_and_wait(self_in_role("record_start", args, scratch / "work dir"));
  ASSERT_TRUE(status.has_value()) << status.error().display();
  EXPECT_TRUE(status->success());
  // The child reports its directory with links resolved, so the expected path is made canonical
  // too; a temporary folder reached through a link would otherwise differ. The empty argument is
  // the empty line after "plain".
  EXPECT_EQ(read_file(record), os::display_text(fs::canonical(scratch / "work dir")) +
                                   "\nplain\n\nwith blank\nquote\"d\ntrailing\\\n");
}

TEST_F(Spawn, ReportsHowTheProgramEnded) {
  auto three = os::spawn_and_wait(self_in_role("exit_with", {"3"}));
  ASSERT_TRUE(three.has_value());
  EXPECT_FALSE(three->success());
  EXPECT_EQ(three->code, 3u);
#ifdef _WIN32
  // -1073741819 taken as an unsigned 32-bit number is 3221225477, which is 0xc0000005.
  auto crash_code = os::spawn_and_wait(self_in_role("exit_with", {"-1073741819"}));
  ASSERT_TRUE(crash_code.has_value());
  EXPECT_EQ(crash_code->display(), "exit code: 0xc0000005");
#else
  auto killed = os::spawn_and_wait(self_in_role("die_by_signal", {}));
  ASSERT_TRUE(killed.has_value());
  EXPECT_FALSE(killed->success());
  EXPECT_EQ(killed->display(), "signal: 15 (SIGTERM)");
#endif
}

TEST_F(Spawn, AMissingProgramIsNotFoundAndAMissingWorkingDirectoryFailsTheStart) {
  const os::SpawnRequest missing_program{.program = scratch / "missing", .args = {}, .cwd = {}};
  EXPECT_EQ(os::spawn_and_wait(missing_program).error().kind(), os::ErrorKind::NotFound);
  EXPECT_EQ(os::spawn_and_release(missing_program).error().kind(), os::ErrorKind::NotFound);

  // Windows reports a missing directory as an invalid one (267), not as missing.
  const auto missing_dir = self_in_role("exit_with", {"0"}, scratch / "missing");
  // The role would exit with 0, so a start that ignored the missing directory would come back as a
  // success and not as an error.
  auto waited = os::spawn_and_wait(missing_dir);
  ASSERT_FALSE(waited.has_value());
  EXPECT_TRUE(waited.error().code().has_value()) << waited.error().display();
  EXPECT_FALSE(os::spawn_and_release(missing_dir).has_value());
}

TEST_F(Spawn, AReleasedProgramRunsOnItsOwn) {
  const fs::path record = scratch / "record.txt";
  auto started = os::spawn_and_release(
      self_in_role("record_start", {os::display_text(record), "released"}, scratch.path()));
  ASSERT_TRUE(started.has_value()) << started.error().display();
  // Holds whether the program is still running or has already ended, so it needs no waiting first.
  expect_no_child();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for the last line the role writes, not for the file to appear, so a half-written record
  // is not compared. After 20 seconds the loop gives up and the comparison below shows what was
  // there.
  while (read_file(record).find("released\n") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    os::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(read_file(record), os::display_text(fs::canonical(scratch.path())) + "\nreleased\n");
}

using WatchedStart = ScratchTest;

using std::chrono::milliseconds;

TEST_F(WatchedStart, AProgramThatEndsIsSeenEndingAtOnceWithItsStatus) {
  const auto before = std::chrono::steady_clock::now();
  // The 20 seconds allowed are far more than the role needs, so that a watch which sat out its
  // full time would break the 10 second bounds below.
  auto three = os::spawn_and_watch(self_in_role("exit_with", {"3"}), milliseconds(20000));
  ASSERT_TRUE(three.has_value()) << three.error().display();
  ASSERT_TRUE(three->ended.has_value());
  EXPECT_EQ(three->ended->code, 3u);
  EXPECT_FALSE(three->ended->success());
  // Its end, not the time allowed, ends the watch.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_LT(three->after, milliseconds(10000));

  auto zero = os::spawn_and_watch(self_in_role("exit_with", {"0"}), milliseconds(20000));
  ASSERT_TRUE(zero.has_value());
  ASSERT_TRUE(zero->ended.has_value());
  EXPECT_TRUE(zero->ended->success());
}

TEST_F(WatchedStart, ACrashIsAnEndThatIsNoSuccess) {
#ifdef _WIN32
  // How an access violation ends a Windows program: its exit code is the exception's.
  auto crashed =
      os::spawn_and_watch(self_in_role("exit_with", {"-1073741819"}), milliseconds(20000));
  ASSERT_TRUE(crashed.has_value());
  ASSERT_TRUE(crashed->ended.has_value());
  EXPECT_EQ(crashed->ended->display(), "exit code: 0xc0000005");
#else
  auto crashed = os::spawn_and_watch(self_in_role("die_by_signal", {}), milliseconds(20000));
  ASSERT_TRUE(crashed.has_value());
  ASSERT_TRUE(crashed->ended.has_value());
  // 15 is SIGTERM, which the role raises on itself.
  EXPECT_EQ(crashed->ended->signal, 15);
  EXPECT_FALSE(crashed->ended->success());
#endif
}

TEST_F(WatchedStart, AProgramStillRunningAtTheEndRunsOnWithNothingOfItKeptHere) {
  const fs::path ran_on = scratch / "ran-on.txt";
  // The program sleeps 1500 ms and the watch allows 300. A watch that waited for the end would
  // report 1500 or more, and one that gave up early less than 300; the bounds below rule out both.
  auto watched = os::spawn_and_watch(
      self_in_role("run_on_then_write", {"1500", os::display_text(ran_on)}, scratch.path()),
      milliseconds(300));
  ASSERT_TRUE(watched.has_value()) << watched.error().display();
  EXPECT_FALSE(watched->ended.has_value());
  EXPECT_GE(watched->after, milliseconds(300));
  EXPECT_LT(watched->after, milliseconds(1500));
  // Nothing may be written yet, which shows that the text found later was written after the watch
  // had returned.
  EXPECT_TRUE(read_file(ran_on).empty());
  // Checked while the program should still be asleep: if it were a child of this process, waitpid
  // would return 0 here.
  expect_no_child();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The text can only appear if the program outlived the watch and finished its sleep.
  while (read_file(ran_on).empty() && std::chrono::steady_clock::now() < deadline) {
    os::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(read_file(ran_on), "ran on");
}

TEST_F(WatchedStart, AStartThatFailsIsAnError) {
  const os::SpawnRequest missing{.program = scratch / "missing", .args = {}, .cwd = {}};
  auto not_there = os::spawn_and_watch(missing, milliseconds(5000));
  ASSERT_FALSE(not_there.has_value());
  EXPECT_EQ(not_there.error().kind(), os::ErrorKind::NotFound);

  // A file that is no program, where the system can be asked to run it.
  const fs::path garbage = scratch / "garbage.exe";
  write_file(garbage, "this is not a program\n");
  // POSIX refuses a file without the execute bit before looking at its content; with the bit set,
  // the content is what the start fails on.
  fs::permissions(garbage, fs::perms::owner_all);
  auto refused =
      os::spawn_and_watch({.program = garbage, .args = {}, .cwd = {}}, milliseconds(5000));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().code().has_value()) << refused.error().display();
  // A failed start must leave no child behind either, such as one made before the failure was
  // known.
  expect_no_child();
}

}  // namespace
