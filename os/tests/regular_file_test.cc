#include "os/regular_file.h"

#include <gtest/gtest.h>

#include "os/platform.h"
#include "os/privileged_fs.h"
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
  // A folder is told apart from a file this account may not read.
  const auto folder = os::read_regular_file(scratch / "folder", 3);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(), "not a regular file");
  EXPECT_EQ(os::read_regular_file(scratch / "missing", 3).error().kind(), os::ErrorKind::NotFound);
}

// The same through an opened folder, by name, as a swap reads its install; a link is never
// followed there, so one to a device is refused too.
TEST_F(RegularFile, AFolderReadsItsFilesTheSameWay) {
  const fs::path dir = scratch / "install";
  fs::create_directory(dir);
  fs::create_directory(dir / "folder");
  quill::testing::write_file(dir / "three", "abc");
  quill::testing::write_file(dir / "four", "abcd");
  const bool posix = os::platform() != os::Platform::Windows;
  std::optional<os::IdlePipe> pipe;
  if (posix) {
    auto made = os::make_idle_pipe(dir / "pipe");
    ASSERT_TRUE(made) << made.error().display();
    pipe.emplace(std::move(*made));
    fs::create_symlink(os::device_path(), dir / "device");
  }
  auto folder = os::OpenedFolder::open(dir);
  ASSERT_TRUE(folder) << folder.error().display();
  const struct {
    const char* name;
    const char* read_or_why;  // nullptr: refused for a reason of the system's
    bool posix_only;
  } cases[] = {
      {"three", "abc", false},
      {"four", "too large: 4 bytes, more than 3", false},
      {"folder", "not a regular file", false},
      // Windows takes this name for its null device in every folder.
      {posix ? "device" : "NUL", posix ? nullptr : "not a regular file", false},
      {"pipe", "not a regular file", true},
  };
  for (const auto& c : cases) {
    if (c.posix_only && !posix) continue;
    SCOPED_TRACE(c.name);
    const auto text = folder->read(c.name, 3);
    if (c.read_or_why && std::string_view(c.read_or_why) == "abc") {
      ASSERT_TRUE(text) << text.error().display();
      EXPECT_EQ(*text, "abc");
    } else {
      ASSERT_FALSE(text);
      if (c.read_or_why) {
        EXPECT_EQ(text.error().display(), c.read_or_why);
      }
    }
  }
}

// A file may give more than its size said (one that grows, a file of /proc): the read stops
// one byte past the limit, however much more there is.
TEST(RegularFileRead, StopsOneBytePastTheLimitWhenTheFileGivesMore) {
  for (const std::size_t limit : {0u, 1u, 100u, 5000u}) {
    for (const std::uintmax_t claimed : {std::uintmax_t{0}, std::uintmax_t{limit}}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + ", size said " + std::to_string(claimed));
      std::size_t given = 0;
      const auto text = os::read_within(claimed, limit, [&](char* buffer, std::size_t room) {
        std::fill_n(buffer, room, 'x');  // never ends
        given += room;
        return os::Result<std::size_t>(room);
      });
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().display(), "too large: " + std::to_string(limit + 1) +
                                            " bytes, more than " + std::to_string(limit));
      EXPECT_LE(given, limit + 1);
    }
  }
  if (os::platform() == os::Platform::Linux) {
    // Its size is 0, its content a few hundred bytes.
    const auto status = os::read_regular_file("/proc/self/status", 16);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display(), "too large: 17 bytes, more than 16");
    const auto whole = os::read_regular_file("/proc/self/status", 1 << 20);
    ASSERT_TRUE(whole) << whole.error().display();
    EXPECT_NE(whole->find("Pid:"), std::string::npos);
  }
}

}  // namespace
