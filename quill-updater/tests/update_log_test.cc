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
