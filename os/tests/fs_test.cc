/*
 * Runs the file operations of os/fs.h on real files in a scratch folder: copy, rename, remove,
 * list, metadata and write. The tests build their input and check the outcome mostly with the
 * standard library or the test helpers, so an error in one os call is not hidden by another. Where
 * the system lacks permission bits or symbolic links, a test stops early, after the checks that
 * hold everywhere.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "os/fs.h"
#include "os/text.h"
#include "testing/support.h"

namespace {

using quill::testing::read_file;
using quill::testing::write_file;
using std::filesystem::path;
using std::filesystem::perms;

class FsTest : public quill::testing::ScratchTest {};

TEST_F(FsTest, CopyCarriesContentAndPermissionBits) {
  const path source = scratch / "source";
  // 196625 bytes: three times 64 KiB and 17 more, so a copy working in blocks of that size must
  // also carry a short last one.
  const std::string content(3 * 65536 + 17, 'x');
  write_file(source, content);
  ASSERT_TRUE(os::copy_file(source, scratch / "copy"));
  EXPECT_EQ(read_file(scratch / "copy"), content);

  const auto info = os::metadata(source);
  ASSERT_TRUE(info);
  if (!info->permissions) return;  // Windows: the copy carries attributes, not mode bits
  std::filesystem::permissions(source, perms(0751));
  write_file(scratch / "existing", "longer old content");
  std::filesystem::permissions(scratch / "existing", perms(0600));
  // The target exists with mode 0600 and must end up with the source's 0751, so the bits are
  // carried over to an old file too.
  ASSERT_TRUE(os::copy_file(source, scratch / "existing"));
  EXPECT_EQ(read_file(scratch / "existing"), content);
  EXPECT_EQ(std::filesystem::status(scratch / "existing").permissions(), perms(0751));
  // Permissions given by the caller win over the source's: 0700, not 0751.
  ASSERT_TRUE(os::copy_file(source, scratch / "given", os::Permissions{0700}));
  EXPECT_EQ(std::filesystem::status(scratch / "given").permissions(), perms(0700));
}

// Neither failure may leave an empty target behind, which a copy that opened its target first
// would do.
TEST_F(FsTest, CopyOfAMissingFileOrADirectoryFailsAndCreatesNothing) {
  std::filesystem::create_directories(scratch / "dir");
  const auto missing = os::copy_file(scratch / "missing", scratch / "a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), os::ErrorKind::NotFound);
  EXPECT_FALSE(os::copy_file(scratch / "dir", scratch / "b"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "a"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "b"));
}

TEST_F(FsTest, RenameReplacesAndRemoveDeletesOnlyFiles) {
  write_file(scratch / "a", "a");
  write_file(scratch / "b", "b");
  ASSERT_TRUE(os::rename_replacing(scratch / "a", scratch / "b"));
  EXPECT_EQ(read_file(scratch / "b"), "a");
  EXPECT_FALSE(std::filesystem::exists(scratch / "a"));
  ASSERT_TRUE(os::remove_file(scratch / "b"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "b"));
  std::filesystem::create_directories(scratch / "dir");
  // A folder is refused even when it is empty.
  EXPECT_FALSE(os::remove_file(scratch / "dir"));
  // The file was removed above, so a second removal reports NotFound rather than success.
  EXPECT_EQ(os::remove_file(scratch / "b").error().kind(), os::ErrorKind::NotFound);
}

TEST_F(FsTest, ListingIsOneLevelWithoutDotEntries) {
  write_file(scratch / "f", "");
  std::filesystem::create_directories(scratch / "d" / "inner");
  auto names = os::list_directory(scratch.path());
  ASSERT_TRUE(names);
  std::vector<std::string> texts;
  for (const auto& name : *names) texts.push_back(os::display_text(name));
  // Sorted because a directory listing has no fixed order.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"d", "f"}));

  // An empty folder gives an empty list, not an error.
  EXPECT_EQ(os::list_directory(scratch / "d" / "inner")->size(), 0u);
  // An empty path counts as NotFound, just like a missing folder, and is not read as the working
  // directory.
  for (const path& bad : {scratch / "missing", path()}) {
    const auto listed = os::list_directory(bad);
    ASSERT_FALSE(listed) << bad;
    EXPECT_EQ(listed.error().kind(), os::ErrorKind::NotFound) << bad;
  }
  EXPECT_FALSE(os::list_directory(scratch / "f"));
}

TEST_F(FsTest, MetadataFollowsLinksAndSymlinkMetadataDoesNot) {
  write_file(scratch / "f", "");
  std::filesystem::create_directories(scratch / "d");
  EXPECT_EQ(os::metadata(scratch / "f")->type, os::FileType::Regular);
  EXPECT_EQ(os::metadata(scratch / "d")->type, os::FileType::Directory);
  EXPECT_EQ(os::metadata(scratch / "missing").error().kind(), os::ErrorKind::NotFound);

  std::error_code no_links;
  std::filesystem::create_symlink(scratch / "f", scratch / "link", no_links);
  if (no_links) GTEST_SKIP() << "symbolic links cannot be made here: " << no_links.message();
  EXPECT_EQ(os::metadata(scratch / "link")->type, os::FileType::Regular);
  EXPECT_EQ(os::symlink_metadata(scratch / "link")->type, os::FileType::Symlink);
  // An equal index shows that metadata describes the file behind the link, not the link itself.
  EXPECT_EQ(os::metadata(scratch / "link")->index, os::metadata(scratch / "f")->index);
}

// The second text is shorter on purpose: without emptying the file first, "short" would overwrite
// five characters and leave "shortger first content".
TEST_F(FsTest, WriteFileCreatesOrEmptiesFirst) {
  ASSERT_TRUE(os::write_file(scratch / "w", "a longer first content"));
  ASSERT_TRUE(os::write_file(scratch / "w", "short"));
  EXPECT_EQ(read_file(scratch / "w"), "short");
}

}  // namespace
