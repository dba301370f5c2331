#include <gtest/gtest.h>

#include "os/process.h"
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
    // A message with a line feed is written as is; only its first line has the prefix.
    log.write_line("two\nlines");
  }
  EXPECT_EQ(read_file(log_file()),
            prefix() + "first run\n" + prefix() + "second run\n" + prefix() + "two\nlines\n");
}

TEST_F(UpdateLogTest, LinesAreInTheFileWhenWriteLineReturns) {
  auto log = open_update_log();
  log.write_line("unbuffered");
  EXPECT_EQ(read_file(log_file()), prefix() + "unbuffered\n");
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
