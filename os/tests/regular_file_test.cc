#include "os/regular_file.h"

#include <gtest/gtest.h>

#include "os/process.h"
#include "os/testing/idle_pipe.h"
#include "testing/support.h"

namespace {

namespace fs = std::filesystem;
using RegularFile = quill::testing::ScratchTest;

// What is not a regular file is refused before anything is read: a pipe nobody writes to
// would be waited on for ever, a device read without end.
TEST_F(RegularFile, OnlyARegularFileWithinTheLimitIsRead) {
  auto pipe = os::make_idle_pipe(scratch / ("idle-" + std::to_string(os::current_pid())));
  ASSERT_TRUE(pipe) << pipe.error().display();
  fs::create_directory(scratch / "folder");
  quill::testing::write_file(scratch / "three", "abc");
  quill::testing::write_file(scratch / "four", "abcd");
  quill::testing::write_file(scratch / "empty", "");
  const struct {
    const char* what;
    fs::path path;
    std::string read_or_why;
    bool read;
  } cases[] = {
      {"at the limit", scratch / "three", "abc", true},
      {"empty", scratch / "empty", "", true},
      {"a byte past the limit", scratch / "four", "too large: 4 bytes, more than 3", false},
      {"a pipe", pipe->path(), "not a regular file", false},
      {"a device", os::device_path(), "not a regular file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = os::read_regular_file(c.path, 3);
    EXPECT_EQ(text.has_value(), c.read);
    EXPECT_EQ(text ? *text : text.error().display(), c.read_or_why);
  }
  // A folder cannot be read as a file on either system, whatever the reason given.
  EXPECT_FALSE(os::read_regular_file(scratch / "folder", 3));
  EXPECT_EQ(os::read_regular_file(scratch / "missing", 3).error().kind(), os::ErrorKind::NotFound);
}

}  // namespace
