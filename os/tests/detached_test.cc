/*
 * Checks that a detached program gets its arguments intact, outlives its starter and holds none of
 * its pipes or sockets, and that program lookup follows PATH. The test program starts itself again
 * under a role, and since no handle to a detached copy is used here, the two sides talk through
 * files in the scratch folder. The linger role reports with "alive", waits for "release" and
 * answers with "done", so a test must write "release" to let it end early.
 */
#include "os/detached.h"

#include <chrono>
#include <iostream>
#include <string>

#include "os/child_process.h"
#include "os/env.h"
#include "os/process.h"
#include "os/socket.h"
#include "os/testing/listener.h"
#include "os/testing/set_env.h"
#include "os/text.h"
#include "testing/support.h"

namespace {

using namespace quill::testing;
using namespace std::chrono_literals;

// Polls every 20 ms and looks for the file before looking at the clock, so even a zero limit
// checks once. A steady clock keeps changes of the system time from stretching or cutting the
// wait.
bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    os::sleep_for(20ms);
  }
  return true;
}

// Writes its arguments, one a line, into args[0].
QUILL_TEST_ROLE(record_args) {
  std::string record;
  // Brackets make an empty argument visible as "[]" and show blanks at either end.
  for (std::size_t i = 1; i < args.size(); ++i) record += "[" + args[i] + "]\n";
  const fs::path out = os::path_from_arg(args.at(0));
  // Written under another name and then renamed, so a test waiting for the file never reads half a
  // record.
  write_file(out.string() + ".tmp", record);
  fs::rename(out.string() + ".tmp", out);
  return 0;
}

// Runs until the file "release" appears in args[0]; marks "alive" and "done" there.
QUILL_TEST_ROLE(linger) {
  const fs::path dir = os::path_from_arg(args.at(0));
  write_file(dir / "alive", "");
  // The limit ends this process even when a failed test never writes "release"; "done" is then
  // written all the same.
  wait_for_file(dir / "release", 30s);
  write_file(dir / "done", "");
  return 0;
}

// Starts `linger` detached and ends; its standard output is a pipe the test reads to its end.
QUILL_TEST_ROLE(launch_linger) {
  auto started = os::start_detached(self_program(), {"--role", "linger", args.at(0)});
  std::cout << (started ? "started" : "failed") << std::endl;
  return 0;
}

// The role takes the output path as args[0], so the record starts at "--minimized". The blank, the
// empty string, the quote and the trailing backslash are the arguments that careless quoting would
// split, drop or merge.
TEST_F(ScratchTest, StartDetachedPassesEveryArgumentWhole) {
  const fs::path out = scratch / "args.txt";
  const std::vector<fs::path> args = {"--role", "record_args", out,     "--minimized", "with blank",
                                      "",       "q\"d",        "tail\\"};
  ASSERT_TRUE(os::start_detached(self_program(), args));
  ASSERT_TRUE(wait_for_file(out));
  EXPECT_EQ(read_file(out), "[--minimized]\n[with blank]\n[]\n[q\"d]\n[tail\\]\n");
}

// If linger held the pipe, its end would come only once linger gave up after 30 s, and "done"
// would exist by then. Finding "alive" without "done" shows that the launcher's output ended while
// linger was still running.
TEST_F(ScratchTest, StartedProgramOutlivesItsStarterAndHoldsNoneOfItsPipes) {
  auto launcher = os::Child::start(self_program(),
                                   role_args("launch_linger", {os::display_text(scratch.path())}));
  ASSERT_TRUE(launcher);
  // Reaching the end of the starter's output proves the started program did not inherit it.
  auto result = launcher->finish();
  ASSERT_TRUE(result);
  // Only the word is compared, because a line ending follows it.
  EXPECT_EQ(result->out.substr(0, 7), "started");
  EXPECT_TRUE(wait_for_file(scratch / "alive"));
  EXPECT_FALSE(fs::exists(scratch / "done"));
  write_file(scratch / "release", "");
  EXPECT_TRUE(wait_for_file(scratch / "done"));
}

// A connection this process closes must end for its peer at once, even while a program it
// started runs on: the started program holds none of our sockets.
TEST_F(ScratchTest, StartedProgramHoldsNoneOfItsStartersSockets) {
  auto listener = os::Listener::open_loopback();
  ASSERT_TRUE(listener) << listener.error().display();
  auto client = os::Socket::connect_loopback(listener->port(), 600ms);
  ASSERT_TRUE(client) << client.error().display();
  auto server = listener->accept();
  ASSERT_TRUE(server) << server.error().display();

  ASSERT_TRUE(os::start_detached(self_program(), {"--role", "linger", scratch.path()}));
  // The started program must be running before the client closes, or the test would pass without
  // another process that could hold the socket.
  ASSERT_TRUE(wait_for_file(scratch / "alive"));
  *client = os::Socket();
  // Turns a leaked socket into a failed receive after 5 s instead of a hang; linger waits up to 30
  // s, so it is still there to hold the connection open.
  ASSERT_TRUE(server->set_receive_timeout(5s));
  char byte = 0;
  const auto got = server->receive(std::span<char>(&byte, 1));
  // Comes before the assertions on the result, since a failing ASSERT_TRUE leaves the test and
  // would keep linger waiting.
  write_file(scratch / "release", "");
  ASSERT_TRUE(got) << "the connection outlived its close: " << got.error().display();
  EXPECT_EQ(*got, 0u);
  EXPECT_TRUE(wait_for_file(scratch / "done"));
}

TEST_F(ScratchTest, StartingAMissingProgramFails) {
  EXPECT_FALSE(os::start_detached(scratch / "missing", {"--minimized"}));
}

class FindProgramTest : public ScratchTest {
 protected:
  // The tests overwrite PATH for the whole process, so it is put back after each one, failed or
  // not. A PATH that was absent is saved as no value, and set_env then removes it again.
  void SetUp() override { saved_path_ = os::env_path("PATH"); }
  void TearDown() override { os::set_env("PATH", saved_path_); }
  std::optional<fs::path> saved_path_;
};

// Folder "a" stays empty while "b" and "c" both hold a copy. With PATH as "a" alone nothing is
// found; with "a", an empty entry, "b" and "c", the copy in "b" wins. The lookup name has no
// suffix, though the file carries the platform's.
TEST_F(FindProgramTest, TakesTheFirstPathFolderHoldingTheProgram) {
  for (const char* folder : {"a", "b", "c"}) fs::create_directories(scratch / folder);
  const std::string name = std::string("quill-probe") + os::executable_suffix();
  fs::copy_file(self_program(), scratch / "b" / name);
  fs::copy_file(self_program(), scratch / "c" / name);
  os::set_env("PATH", scratch / "a");
  EXPECT_EQ(os::find_program("quill-probe"), std::nullopt);

#ifdef _WIN32
  const wchar_t separator = L';';
#else
  const char separator = ':';
#endif
  // Built from native strings, which are wide on Windows, hence the two separator types.
  auto list = (scratch / "a").native();
  list += separator;
  list += separator;  // an empty entry is skipped
  list += (scratch / "b").native();
  list += separator;
  list += (scratch / "c").native();
  os::set_env("PATH", fs::path(list));
  EXPECT_EQ(os::find_program("quill-probe"), scratch / "b" / name);
}

#ifndef _WIN32
// Each folder on PATH offers the name: "a" as a folder, "b" as a file with mode 0600, "c" as a
// real program. The search has to go past the first two rather than stop at a matching name.
TEST_F(FindProgramTest, PassesOverFilesThatAreNotExecutableAndFolders) {
  fs::create_directories(scratch / "a" / "quill-probe");
  fs::create_directories(scratch / "b");
  write_file(scratch / "b" / "quill-probe", "#!/bin/sh\n");
  fs::permissions(scratch / "b" / "quill-probe", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(scratch / "c");
  fs::copy_file(self_program(), scratch / "c" / "quill-probe");
  os::set_env("PATH", fs::path((scratch / "a").string() + ":" + (scratch / "b").string() + ":" +
                               (scratch / "c").string()));
  EXPECT_EQ(os::find_program("quill-probe"), scratch / "c" / "quill-probe");
}
#endif

}  // namespace
