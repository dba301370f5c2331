#include <gtest/gtest.h>

#include "os/child_process.h"
#include "os/fs.h"
#include "os/process.h"
#include "os/stdio.h"
#include "os/testing/exclusive_hold.h"
#include "os/text.h"
#include "testing/support.h"
#include "update_log.h"

namespace {

using namespace quill::testing;
using quill::updater::open_update_log;

class UpdateLogTest : public ScratchTest {
 protected:
  TempDirOverride temp{scratch.path()};
  fs::path log_file() const { return scratch / "quill-update" / "update.log"; }
  std::string prefix() const { return "[" + std::to_string(os::current_pid()) + "] "; }
};

TEST_F(UpdateLogTest, CreatedOnFirstUseAndAppendedAfterEarlierRuns) {
  {
    auto log = open_update_log();
    ASSERT_TRUE(log.is_open());
    log.write_line("first run");
  }
  ASSERT_EQ(read_file(log_file()), prefix() + "first run\n");
  {
    auto log = open_update_log();
    log.write_line("second run");
  }
  EXPECT_EQ(read_file(log_file()), prefix() + "first run\n" + prefix() + "second run\n");
}

// A message names files of a release, whose names may hold anything: it stays one line, and
// no name forges a line of another run or sends a terminal its controls.
TEST_F(UpdateLogTest, EveryMessageIsOneLineWithItsControlsEscaped) {
  {
    auto log = open_update_log();
    log.write_line("replaced: evil\n[99999] done");
    log.write_line("skipped: a\rb\x1b[2Jc\x7f\xc2\x9b\tcaf\xc3\xa9\xff");
  }
  EXPECT_EQ(read_file(log_file()),
            prefix() + "replaced: evil\\x0a[99999] done\n" + prefix() +
                "skipped: a\\x0db\\x1b[2Jc\\x7f\\u{9b}\\x09caf\xc3\xa9\xef\xbf\xbd\n");
}

TEST_F(UpdateLogTest, LinesAreInTheFileWhenWriteLineReturns) {
  auto log = open_update_log();
  log.write_line("unbuffered");
  EXPECT_EQ(read_file(log_file()), prefix() + "unbuffered\n");
}

// What another program does to the log: "read FILE", "rename FILE TO" or "delete FILE"; says
// what it read, "done", or the error's code.
QUILL_TEST_ROLE(touch_log) {
  const fs::path file = os::path_from_arg(args.at(1));
  os::Status done;
  if (args.at(0) == "read") {
    auto content = os::read_file(file);
    if (content) (void)os::write_stdout(*content);  // as it is, line ends included
    done = content ? os::Status() : std::unexpected(content.error());
  } else if (args.at(0) == "rename") {
    done = os::rename_replacing(file, os::path_from_arg(args.at(2)));
  } else {
    done = os::remove_file(file);
  }
  (void)os::write_stdout(done ? "done"
                              : "error " + std::to_string(done.error().code().value_or(-1)));
  return 0;
}

// Windows: the log is open for the whole run, yet a user may read, rename or delete it
// meanwhile (a log viewer, a clean-up) without waiting for the run to end.
TEST_F(UpdateLogTest, OtherProgramsMayReadRenameAndDeleteTheOpenLog) {
  if (!os::exclusive_hold_supported()) {
    GTEST_SKIP() << "POSIX files have no share modes that could keep others out";
  }
  const fs::path renamed = scratch / "quill-update" / "renamed.log";
  const struct {
    std::vector<std::string> action;
    std::string said;
    std::string in_log;      // what update.log holds once the log is closed
    std::string in_renamed;  // what renamed.log holds then
  } cases[] = {
      {{"read", os::display_text(log_file())},
       prefix() + "before\ndone",
       prefix() + "before\n" + prefix() + "after\n",
       ""},
      {{"rename", os::display_text(log_file()), os::display_text(renamed)},
       "done",
       "",
       prefix() + "before\n" + prefix() + "after\n"},
      {{"delete", os::display_text(log_file())}, "done", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action.front());
    fs::remove(log_file());
    fs::remove(renamed);
    {
      auto log = open_update_log();
      ASSERT_TRUE(log.is_open());
      log.write_line("before");
      const auto other = os::run_captured(self_program(), role_args("touch_log", c.action));
      ASSERT_TRUE(other) << other.error().display();
      EXPECT_EQ(other->out, c.said);
      log.write_line("after");  // never fails, whatever became of the file
    }
    EXPECT_EQ(read_file(log_file()), c.in_log);
    EXPECT_EQ(read_file(renamed), c.in_renamed);
  }
}

TEST_F(UpdateLogTest, LogFolderThatIsAFileGivesNoLogAndNoFailure) {
  write_file(scratch / "quill-update", "not a folder");
  auto log = open_update_log();
  EXPECT_FALSE(log.is_open());
  log.write_line("lost");  // does nothing, and does not fail
  EXPECT_EQ(read_file(scratch / "quill-update"), "not a folder");
}

}  // namespace

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

namespace {

// /tmp is shared between users: another user must not be able to steer the log.
TEST_F(UpdateLogTest, APlantedSymbolicLinkIsNotFollowed) {
  fs::create_directories(scratch / "quill-update");
  write_file(scratch / "victim", "precious\n");
  fs::create_symlink(scratch / "victim", log_file());
  auto log = open_update_log();
  EXPECT_FALSE(log.is_open());
  log.write_line("must not land");
  EXPECT_EQ(read_file(scratch / "victim"), "precious\n");
}

TEST_F(UpdateLogTest, ALogFolderThatIsALinkOrNotTheUsersOwnIsNotUsed) {
  fs::create_directories(scratch / "elsewhere");
  fs::create_directory_symlink(scratch / "elsewhere", scratch / "quill-update");
  EXPECT_FALSE(open_update_log().is_open());
  fs::remove(scratch / "quill-update");

  fs::create_directories(scratch / "quill-update");
  ASSERT_EQ(::chmod((scratch / "quill-update").c_str(), 0777), 0);
  EXPECT_FALSE(open_update_log().is_open()) << "a folder others can write to";
  ASSERT_EQ(::chmod((scratch / "quill-update").c_str(), 0700), 0);
  EXPECT_TRUE(open_update_log().is_open());

  if (::geteuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
  // Made with umask 002: writable by root's own private group, then by a shared one.
  ASSERT_EQ(::chmod((scratch / "quill-update").c_str(), 0775), 0);
  EXPECT_TRUE(open_update_log().is_open()) << "a folder only the user's private group can write";
  ASSERT_EQ(::chown((scratch / "quill-update").c_str(), 0, 65534), 0);
  EXPECT_FALSE(open_update_log().is_open()) << "a folder a shared group can write to";

  ASSERT_EQ(::chown((scratch / "quill-update").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(open_update_log().is_open()) << "a folder owned by another user";
  EXPECT_FALSE(fs::exists(log_file()) && !read_file(log_file()).empty());
}

}  // namespace
#endif
