#include "os/private_file.h"

#include <gtest/gtest.h>

#include "testing/support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "os/posix/private_group.h"
#endif

namespace {

namespace fs = std::filesystem;
using PrivateFile = quill::testing::ScratchTest;
constexpr std::size_t limit = 1024;

fs::path private_file(const fs::path& path, std::string_view content) {
  quill::testing::write_file(path, content);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  return path;
}

TEST_F(PrivateFile, ReadsTheUsersOwnFile) {
  EXPECT_EQ(os::read_private_file(private_file(scratch / "ipc.json", "{}"), limit), "{}");
  auto missing = os::read_private_file(scratch / "missing.json", limit);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), os::ErrorKind::NotFound);
  // Up to its limit, and not a byte more.
  const std::string longest(limit, ' ');
  EXPECT_EQ(os::read_private_file(private_file(scratch / "longest.json", longest), limit), longest);
  EXPECT_FALSE(os::read_private_file(private_file(scratch / "long.json", longest + " "), limit));
}

#ifndef _WIN32
TEST_F(PrivateFile, RefusesWhatAnotherUserCouldHavePlantedOrChanged) {
  const auto good = private_file(scratch / "good.json", "{}");
  // A group other than the user's private group (the next test) may not write it either.
  const auto group_writable = private_file(scratch / "group.json", "{}");
  ::chmod(group_writable.c_str(), 0620);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(group_writable.c_str(), 0, 65534), 0);
  }
  struct stat st {};
  ASSERT_EQ(::stat(group_writable.c_str(), &st), 0);
  std::vector<const char*> refused{"other.json", "link.json", "fifo.json", "dir.json"};
  // A user other than root cannot give the file away from a private group.
  if (!os::posix::is_private_group_of(st.st_uid, st.st_gid)) refused.push_back("group.json");
  const auto other_writable = private_file(scratch / "other.json", "{}");
  ::chmod(other_writable.c_str(), 0602);
  fs::create_symlink(good, scratch / "link.json");
  ASSERT_EQ(::mkfifo((scratch / "fifo.json").c_str(), 0600), 0);  // would block a plain open
  fs::create_directory(scratch / "dir.json");
  for (const char* name : refused) {
    EXPECT_FALSE(os::read_private_file(scratch / name, limit)) << name;
  }
}

// umask 002 is the default for users with a private group: their 0664 record is read, the same
// mode with any other group is not. Root's group is such a group (named root, root's primary
// group, no members), which the test checks first.
TEST_F(PrivateFile, AcceptsAGroupWritableFileOnlyWhenItsGroupIsTheUsersPrivateGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another group needs root";
  ASSERT_TRUE(os::posix::is_private_group_of(0, 0)) << "this system's root group has members";
  const auto ours = private_file(scratch / "ours.json", "{}");
  ASSERT_EQ(::chown(ours.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(ours.c_str(), 0664), 0);
  EXPECT_EQ(os::read_private_file(ours, limit), "{}");

  const auto shared = private_file(scratch / "shared.json", "{}");
  ASSERT_EQ(::chown(shared.c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0664), 0);
  EXPECT_FALSE(os::read_private_file(shared, limit)) << "a group other users may be in";
  ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
  EXPECT_EQ(os::read_private_file(shared, limit), "{}") << "that group may read it";

  ASSERT_EQ(::chmod(ours.c_str(), 0666), 0);
  EXPECT_FALSE(os::read_private_file(ours, limit)) << "others may write it";
}

TEST_F(PrivateFile, RefusesAFileOwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const auto planted = private_file(scratch / "planted.json", "{}");
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(os::read_private_file(planted, limit));
}
#endif

}  // namespace
