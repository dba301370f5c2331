#include "os/private_file.h"

#include <gtest/gtest.h>

#include "testing/support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using PrivateFile = quill::testing::ScratchTest;

fs::path private_file(const fs::path& path, std::string_view content) {
  quill::testing::write_file(path, content);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  return path;
}

TEST_F(PrivateFile, ReadsTheUsersOwnFile) {
  EXPECT_EQ(os::read_private_file(private_file(scratch / "ipc.json", "{}")), "{}");
  auto missing = os::read_private_file(scratch / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), os::ErrorKind::NotFound);
}

#ifndef _WIN32
TEST_F(PrivateFile, RefusesWhatAnotherUserCouldHavePlantedOrChanged) {
  const auto good = private_file(scratch / "good.json", "{}");
  const auto group_writable = private_file(scratch / "group.json", "{}");
  ::chmod(group_writable.c_str(), 0620);
  const auto other_writable = private_file(scratch / "other.json", "{}");
  ::chmod(other_writable.c_str(), 0602);
  fs::create_symlink(good, scratch / "link.json");
  ASSERT_EQ(::mkfifo((scratch / "fifo.json").c_str(), 0600), 0);  // would block a plain open
  fs::create_directory(scratch / "dir.json");
  for (const char* name : {"group.json", "other.json", "link.json", "fifo.json", "dir.json"}) {
    EXPECT_FALSE(os::read_private_file(scratch / name)) << name;
  }
}

TEST_F(PrivateFile, RefusesAFileOwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const auto planted = private_file(scratch / "planted.json", "{}");
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(os::read_private_file(planted));
}
#endif

}  // namespace
