// What a run with root's rights accepts from a user: checked as root on files that really
// belong to another user (chown), which is why these tests need root.
#include "os/privileged_fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/support.h"

namespace {

using namespace quill::testing;

constexpr os::UserId kUser = 65534;  // nobody
// A third account, neither root nor the user who asks. chown takes bare numbers, so it needs no
// entry in the user database.
constexpr os::UserId kOther = 65533;

class PrivilegedFs : public ScratchTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "NOT TESTED: files of other users need root to make (chown)";
    }
    // Gives the scratch folder a mode in which only its owner can write, so that a refusal in the
    // folder test comes from the folder under test and not from this parent.
    fs::permissions(scratch.path(), fs::perms(0755));
  }
  // The mode is set after the owner because chown can clear the set-uid and set-gid bits, which
  // 06755 needs. The checks are EXPECT, as ASSERT cannot be used in a function that returns a
  // value.
  fs::path file(const std::string& name, os::UserId owner, unsigned mode) const {
    const fs::path path = scratch / name;
    write_file(path, "content of " + name);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }
};

// Root can open all of these, so the system itself would refuse none of them for its mode or
// owner: each refusal has to come from comparing the opened file with the user. A root file with
// mode 0644 passes because the user could read it anyway, while with 0600 a copy would hand over
// its content.
TEST_F(PrivilegedFs, ASourceMustBeARegularFileOfTheUsersOrRootsThatNoOneElseCanChange) {
  const struct {
    fs::path path;
    std::optional<std::string> refusal;  // none: accepted
  } cases[] = {
      {file("own", kUser, 0644), std::nullopt},
      {file("own-private", kUser, 0600), std::nullopt},
      {file("own-set-uid", kUser, 06755), std::nullopt},  // its bits are not carried
      {file("roots", 0, 0644), std::nullopt},
      {file("roots-secret", 0, 0600), "a file of root's that the user cannot read"},
      {file("others", kOther, 0644), "owned by another user"},
      {file("everyones", kUser, 0666), "others can change it"},
      {file("roots-shared", 0, 0646), "others can change it"},
      {scratch.path(), "not a regular file"},
  };
  const fs::path link = scratch / "link";
  // The link leads to "own", a file the table accepts, so only its being a link can explain the
  // refusal.
  fs::create_symlink(scratch / "own", link);
  const fs::path fifo = scratch / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The fifo is given to the user so that its kind, and not its owner, is what gets it refused.
  ASSERT_EQ(::chown(fifo.c_str(), kUser, kUser), 0);
  for (const auto& c : cases) {
    const auto opened = os::open_source_file(c.path, kUser);
    if (!c.refusal) {
      EXPECT_TRUE(opened.has_value()) << c.path << ": " << opened.error().display();
      continue;
    }
    ASSERT_FALSE(opened.has_value()) << c.path;
    EXPECT_EQ(opened.error().kind(), os::ErrorKind::PermissionDenied);
    EXPECT_EQ(opened.error().display(), "refused " + c.path.native() + ": " + *c.refusal);
  }
  const auto through_link = os::open_source_file(link, kUser);
  ASSERT_FALSE(through_link.has_value());
  EXPECT_EQ(through_link.error().display(), "refused " + link.native() + ": a symbolic link");
  const auto folder = os::OpenedFolder::open(scratch.path());
  ASSERT_TRUE(folder.has_value());
  // The same rules must hold when a file is opened by name inside a held folder.
  EXPECT_FALSE(folder->open_source("link", kUser).has_value());
  EXPECT_FALSE(folder->open_source("fifo", kUser).has_value());  // and no wait for a writer
  EXPECT_TRUE(folder->open_source("own", kUser).has_value());
}

TEST_F(PrivilegedFs, CopiesGoOnlyOntoFreeNamesInTheOpenedFolder) {
  // The source has 06755 but the copies ask for 0755. The check on "moved/new" expects exactly
  // 0755, so the mode comes from the argument and the special bits stay behind.
  const fs::path source = file("source", kUser, 06755);
  const fs::path install = scratch / "install";
  fs::create_directories(install);
  auto folder = os::OpenedFolder::open(install);
  ASSERT_TRUE(folder.has_value());
  // The folder is held, not its name: a folder put in its place gets nothing.
  fs::rename(install, scratch / "moved");
  // A decoy at the old path: a copy that looked the path up again would land here, and the check
  // that install/new does not exist would fail.
  fs::create_directories(install);
  auto opened = os::open_source_file(source, kUser);
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(folder->copy_in(*opened, "new", 0755));
  EXPECT_EQ(read_file(scratch / "moved" / "new"), "content of source");
  EXPECT_EQ(fs::status(scratch / "moved" / "new").permissions(), fs::perms(0755));
  EXPECT_FALSE(fs::exists(install / "new"));
  // Nor is a name that stands already, a link least of all.
  fs::create_symlink(scratch / "target", scratch / "moved" / "link");
  EXPECT_FALSE(folder->copy_in(*opened, "new", 0755));
  EXPECT_FALSE(folder->copy_in(*opened, "link", 0755));
  // The link dangles, so a copy that followed it would have created this file.
  EXPECT_FALSE(fs::exists(scratch / "target"));
  ASSERT_TRUE(folder->rename("new", "renamed", false));
  // "renamed" was taken by the line before, so this move must fail and leave that file for the
  // remove that follows.
  EXPECT_FALSE(folder->rename("link", "renamed", false));
  ASSERT_TRUE(folder->remove("renamed"));
  EXPECT_FALSE(fs::exists(scratch / "moved" / "renamed"));
}

TEST_F(PrivilegedFs, AFolderTheUserCanChangeOrThatHasSuchAParentIsRefused) {
  const fs::path roots = scratch / "roots" / "install";
  const fs::path users = scratch / "users" / "install";
  const fs::path shared = scratch / "shared" / "install";
  const fs::path sticky = scratch / "sticky" / "install";
  const fs::path locked_own = scratch / "sticky" / "own" / "install";
  // Root makes every folder, and the innermost "install" stays root's. Only the parents are
  // altered below, so a refusal proves that the check climbs above the folder it was given.
  for (const auto& dir : {roots, users, shared, sticky, locked_own}) fs::create_directories(dir);
  ASSERT_EQ(::chown(users.parent_path().c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chown(locked_own.parent_path().c_str(), kUser, kUser), 0);
  fs::permissions(locked_own.parent_path(), fs::perms(0555));  // its owner can change that
  fs::permissions(shared.parent_path(), fs::perms(0777));
  // In a sticky folder anyone may add names, but only an entry's owner, the folder's owner or root
  // may rename or remove one. Root's "install" is therefore out of the user's reach, while "own",
  // which belongs to the user, is not.
  fs::permissions(sticky.parent_path(), fs::perms(01777));
  fs::create_directory_symlink(users, scratch / "link");

  EXPECT_TRUE(os::open_folder_for(roots, kUser).has_value());
  EXPECT_TRUE(os::open_folder_for(sticky, kUser).has_value());  // /tmp's rule
  EXPECT_TRUE(os::open_folder_for(users, 0).has_value());       // root asked for itself
  // The message names two paths: the folder as it was asked for and the one that can be changed.
  // For the link these are scratch/link and scratch/users, so the link has to be resolved before
  // the parents are checked.
  const struct {
    fs::path dir;
    fs::path culprit;
  } refused[] = {
      {users, users.parent_path()},
      {shared, shared.parent_path()},
      {locked_own, locked_own.parent_path()},
      {scratch / "link", users.parent_path()},
  };
  for (const auto& c : refused) {
    const auto opened = os::open_folder_for(c.dir, kUser);
    ASSERT_FALSE(opened.has_value()) << c.dir;
    EXPECT_EQ(opened.error().kind(), os::ErrorKind::PermissionDenied);
    EXPECT_EQ(opened.error().display(),
              "refused " + c.dir.native() + ": " + c.culprit.native() +
                  " can be changed by the user who asked, who needs no authorisation for it");
  }
}

}  // namespace
