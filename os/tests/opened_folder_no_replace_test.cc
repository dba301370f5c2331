// The privileged run's own forms of the calls that never touch what stands at their target:
// the opened folder's rename without replacing and its exclusive copy. The user who asked
// can put a file or a link at a picked name before root uses it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "os/privileged_fs.h"
#include "testing/support.h"

namespace {

using namespace quill::testing;

class OpenedFolderNoReplace : public ScratchTest {
 protected:
  void SetUp() override {
    write_file(scratch / "new", "new");
    write_file(scratch / "standing", "what stood there first, and longer");
    fs::create_symlink(scratch / "elsewhere", scratch / "link");
    auto opened = os::OpenedFolder::open(scratch.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    folder.emplace(std::move(*opened));
  }
  void expect_untouched() const {
    EXPECT_EQ(read_file(scratch / "standing"), "what stood there first, and longer");
    EXPECT_TRUE(fs::is_symlink(scratch / "link"));
    EXPECT_FALSE(fs::exists(scratch / "elsewhere"));
  }
  std::optional<os::OpenedFolder> folder;
};

TEST_F(OpenedFolderNoReplace, RenameLeavesWhatStandsAtItsTarget) {
  for (const char* taken : {"standing", "link"}) {
    const auto renamed = folder->rename("new", taken, /*replace=*/false);
    ASSERT_FALSE(renamed.has_value()) << taken;
    EXPECT_EQ(renamed.error().code(), EEXIST) << taken;
    EXPECT_EQ(read_file(scratch / "new"), "new");
  }
  expect_untouched();
  ASSERT_TRUE(folder->rename("new", "free", false));
  EXPECT_EQ(read_file(scratch / "free"), "new");
  EXPECT_FALSE(fs::exists(scratch / "new"));
}

TEST_F(OpenedFolderNoReplace, CopyInLeavesWhatStandsAtItsTarget) {
  auto source = folder->open_source("new", static_cast<os::UserId>(::geteuid()));
  ASSERT_TRUE(source.has_value()) << source.error().display();
  std::string read_back;
  const os::PieceSink sink = [&](std::string_view piece) { read_back += piece; };
  for (const os::PieceSink* hashed : {static_cast<const os::PieceSink*>(nullptr), &sink}) {
    for (const char* taken : {"standing", "link"}) {
      const auto copied = folder->copy_in(*source, taken, 0644, hashed);
      ASSERT_FALSE(copied.has_value()) << taken;
      EXPECT_EQ(copied.error().code(), EEXIST) << taken;
    }
  }
  EXPECT_EQ(read_back, "");
  expect_untouched();
  ASSERT_TRUE(folder->copy_in(*source, "free", 0644));
  EXPECT_EQ(read_file(scratch / "free"), "new");
}

}  // namespace
