#include <gtest/gtest.h>

#include "os/atomic_file.h"
#include "os/fs.h"
#include "testing/support.h"

namespace {

namespace fs = std::filesystem;
using quill::testing::read_file;
using quill::testing::write_file;

class AtomicFileTest : public quill::testing::ScratchTest {};

// Only the new content is left, under the one name: no temporary file stays behind.
TEST_F(AtomicFileTest, ReplacesTheFileAndLeavesNothingElse) {
  const fs::path file = scratch / "manifest.json";
  write_file(file, "a longer old content");
  ASSERT_TRUE(os::write_file_atomically(file, "new", 0644));
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(os::write_file_atomically(scratch / "missing folder" / "x.json", "new", 0644));
}

// A link planted at the name is replaced itself; what it points at is never written.
TEST_F(AtomicFileTest, ALinkAtTheNameIsReplacedNotFollowed) {
  const fs::path target = scratch / "elsewhere";
  write_file(target, "not yours");
  std::error_code no_links;
  fs::create_symlink(target, scratch / "manifest.json", no_links);
  if (no_links) GTEST_SKIP() << "symbolic links cannot be made here: " << no_links.message();
  ASSERT_TRUE(os::write_file_atomically(scratch / "manifest.json", "ours", 0644));
  EXPECT_EQ(read_file(target), "not yours");
  EXPECT_FALSE(fs::is_symlink(scratch / "manifest.json"));
  EXPECT_EQ(read_file(scratch / "manifest.json"), "ours");
}

// Folders and files that other users' browsers read get their bits whatever the umask says.
TEST_F(AtomicFileTest, ModesAreSetOutright) {
  const fs::path folder = scratch / "etc" / "opt" / "hosts";
  ASSERT_TRUE(os::create_directories_with_mode(folder, 0755));
  ASSERT_TRUE(os::create_directories_with_mode(folder, 0700));  // existing: left alone
  ASSERT_TRUE(os::write_file_atomically(folder / "a.json", "{}", 0644));
  auto info = os::metadata(folder);
  ASSERT_TRUE(info);
  if (!info->permissions) GTEST_SKIP() << "this system has no permission bits";
  EXPECT_EQ(*info->permissions, 0755u);
  EXPECT_EQ(*os::metadata(scratch / "etc")->permissions, 0755u);
  EXPECT_EQ(*os::metadata(folder / "a.json")->permissions, 0644u);
}

}  // namespace
