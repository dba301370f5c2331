/*
 * Tests starting programs by running this test binary again in a named role, where it records its
 * arguments, exits with a given code or dies by a signal. One group of tests waits for the program
 * and inspects its exit status; another releases it and can only watch for the file it writes.
 * Files go into a scratch folder.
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
  // Binary mode keeps Windows from turning \n into \r\n, which the exact comparisons in the tests
  // would not match.
  std::ofstream out(os::path_from_arg(args.at(0)), std::ios::binary);
  out << os::display_text(fs::current_path()) << "\n";
  for (std::size_t i = 1; i < args.size(); ++i) out << args[i] << "\n";
  return 0;
}

QUILL_TEST_ROLE(exit_with) { return std::atoi(args.at(0).c_str()); }

#ifndef _WIN32
QUILL_TEST_ROLE(die_by_signal) {
  // The default action of SIGTERM ends the process here, so the return is reached only if the
  // signal did not kill it.
  std::raise(SIGTERM);
  return 0;
}
#endif

// Builds a request that starts this same executable in the given role; without cwd the request
// names no working directory.
os::SpawnRequest self_in_role(const std::string& role, std::vector<std::string> args,
                              std::optional<fs::path> cwd = std::nullopt) {
  return {.program = self_program(), .args = role_args(role, std::move(args)), .cwd = cwd};
}

TEST(ExitStatusText, UsesThePlatformsWording) {
#ifdef _WIN32
  EXPECT_EQ((os::ExitStatus{.code = 0, .signal = {}}).display(), "exit code: 0");
  // The largest code still shown in decimal; with the top bit set, as in the next case, the code
  // is shown in hex.
  EXPECT_EQ((os::ExitStatus{.code = 0x7fffffff, .signal = {}}).display(), "exit code: 2147483647");
  EXPECT_EQ((os::ExitStatus{.code = 0xc0000005, .signal = {}}).display(), "exit code: 0xc0000005");
#else
  EXPECT_EQ((os::ExitStatus{.code = 3, .signal = {}}).display(), "exit status: 3");
  EXPECT_EQ((os::ExitStatus{.code = 0, .signal = 9}).display(), "signal: 9 (SIGKILL)");
#endif
}

using Spawn = ScratchTest;

TEST_F(Spawn, WaitedProgramGetsArgumentsInOrderAndTheWorkingDirectory) {
  const fs::path record = scratch / "record.txt";
  fs::create_directories(scratch / "work dir");
  // An empty argument, a blank, a quote and a trailing backslash are the cases a Windows command
  // line loses or splits unless they are quoted properly. The first argument names the record file
  // and is not recorded.
  const std::vector<std::string> args = {
      os::display_text(record), "plain", "", "with blank", "quote\"d", "trailing\\"};
  auto status = os::spawn_and_wait(self_in_role("record_start", args, scratch / "work dir"));
  ASSERT_TRUE(status.has_value()) << status.error().display();
  EXPECT_TRUE(status->success());
  // The child reports its resolved directory, so the expected path is made canonical in case the
  // scratch path goes through a symbolic link. The empty argument appears as an empty line.
  EXPECT_EQ(read_file(record), os::display_text(fs::canonical(scratch / "work dir")) +
                                   "\nplain\n\nwith blank\nquote\"d\ntrailing\\\n");
}

TEST_F(Spawn, ReportsHowTheProgramEnded) {
  auto three = os::spawn_and_wait(self_in_role("exit_with", {"3"}));
  ASSERT_TRUE(three.has_value());
  EXPECT_FALSE(three->success());
  EXPECT_EQ(three->code, 3u);
#ifdef _WIN32
  // As an unsigned 32-bit number -1073741819 is 0xc0000005, so an ordinary exit with this code
  // reads like a crash.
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
  // Both ways of starting must report the missing program at once, even the one that does not wait
  // for it to end.
  EXPECT_EQ(os::spawn_and_wait(missing_program).error().kind(), os::ErrorKind::NotFound);
  EXPECT_EQ(os::spawn_and_release(missing_program).error().kind(), os::ErrorKind::NotFound);

  // Windows reports a missing directory as an invalid one (267), not as missing.
  const auto missing_dir = self_in_role("exit_with", {"0"}, scratch / "missing");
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
#ifndef _WIN32
  // It is not this process's child, so it can never become a zombie here.
  errno = 0;
  // waitpid(-1) asks about any child, so ECHILD holds only if this process has none, not even one
  // left unreaped by an earlier test.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
#endif
  // There is no handle to wait on, so the test polls the file. It looks for the last line the
  // child writes, because the file may exist half-written before that. After 20 seconds the loop
  // gives up and the comparison below reports what is there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (read_file(record).find("released\n") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    os::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(read_file(record), os::display_text(fs::canonical(scratch.path())) + "\nreleased\n");
}

}  // namespace
