/*
 * Runs swap_appimage on real files in a scratch folder and checks both the report it returns and
 * what the disk holds afterwards. The fixture puts a download in one folder and an installed
 * AppImage in another, with different contents, so that reading a path back tells which image it
 * holds. The tests go through a plain replacement, missing sources and targets, a download lying
 * beside the installed file, and an installed path that is a symbolic link. Some also count the
 * folder's entries, which catches a leftover file under a name no test thought of.
 */
#include <gtest/gtest.h>

#include "os/fs.h"
#include "os/text.h"
#include "swap/swap_appimage.h"
#include "testing/support.h"

namespace {

using namespace quill::updater;
using quill::testing::read_file;
using quill::testing::write_file;
using std::filesystem::path;

class SwapAppImageTest : public quill::testing::ScratchTest {
 protected:
  path download = scratch / "download" / "Quill-2.0.AppImage";
  path apps = scratch / "Apps";
  path appimage = apps / "Quill.AppImage";
  void SetUp() override {
    std::filesystem::create_directories(download.parent_path());
    std::filesystem::create_directories(apps);
    write_file(download, "new image");
    write_file(appimage, "old image");
  }
};

TEST_F(SwapAppImageTest, ReplacesTheInstalledFileAndLeavesTheDownload) {
  // The name a set-aside file would take is already in use by a file that isn't the swap's, so it
  // may be neither overwritten nor cleaned up.
  write_file(apps / "Quill.AppImage.old", "the user's");
  const auto report = swap_appimage(download, appimage);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->replaced, std::vector<std::string>{"Quill.AppImage"});
  EXPECT_TRUE(report->skipped.empty());
  EXPECT_TRUE(report->bundle.empty());
  EXPECT_EQ(read_file(appimage), "new image");
  EXPECT_EQ(read_file(download), "new image");
  EXPECT_EQ(read_file(apps / "Quill.AppImage.old"), "the user's");
  // Two entries are the new image and the user's .old file; a third would be a staged or set-aside
  // copy left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(apps),
                          std::filesystem::directory_iterator()),
            2);
}

TEST_F(SwapAppImageTest, MissingFilesAreNamedAndNothingIsTouched) {
  // The first and last rows pass a folder where a file is expected, which counts as not found. In
  // the second row both paths are missing and the message names the source, so the source is
  // checked first.
  const struct {
    path src;
    path installed;
    std::string message;
  } cases[] = {
      {download.parent_path(), appimage,
       "no AppImage to install at " + os::display_text(download.parent_path())},
      {scratch / "nothing", scratch / "nothing either",
       "no AppImage to install at " + os::display_text(scratch / "nothing")},
      {download, apps / "Missing.AppImage",
       "no installed AppImage at " + os::display_text(apps / "Missing.AppImage")},
      {download, apps, "no installed AppImage at " + os::display_text(apps)},
  };
  for (const auto& c : cases) {
    const auto report = swap_appimage(c.src, c.installed);
    ASSERT_FALSE(report) << c.message;
    EXPECT_EQ(report.error().kind(), os::ErrorKind::NotFound);
    EXPECT_EQ(report.error().display(), c.message);
  }
  // A failed swap must not turn into a first install at the missing path.
  EXPECT_FALSE(std::filesystem::exists(apps / "Missing.AppImage"));
  EXPECT_EQ(read_file(appimage), "old image");
}

// A download beside the AppImage under the name of its staged copy or set-aside file is a
// source like any other: copied, never renamed or deleted.
TEST_F(SwapAppImageTest, ADownloadUnderTheTransactionsNamesIsLeftWhereItIs) {
  for (const char* name : {"Quill.AppImage.new", "Quill.AppImage.old"}) {
    const path download_beside = apps / name;
    write_file(download_beside, std::string("new image ") + name);
    const auto report = swap_appimage(download_beside, appimage);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(read_file(download_beside), std::string("new image ") + name);
    EXPECT_EQ(read_file(appimage), std::string("new image ") + name);
    // Removed by the test itself, so the count of 1 below leaves room for the installed image
    // alone, and the next name starts from a clean folder.
    std::filesystem::remove(download_beside);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(apps),
                            std::filesystem::directory_iterator()),
              1);
  }
}

TEST_F(SwapAppImageTest, ALinkIsReplacedByARegularFile) {
  const path target = scratch / "store" / "Quill-1.0.AppImage";
  std::filesystem::create_directories(target.parent_path());
  write_file(target, "old image");
  // create_symlink fails on a name that exists, so the fixture's regular file goes first.
  std::filesystem::remove(appimage);
  std::error_code no_links;
  std::filesystem::create_symlink(target, appimage, no_links);
  // Some systems refuse links to ordinary users; the error_code overload reports that without
  // throwing, so the test can skip.
  if (no_links) GTEST_SKIP() << "symbolic links cannot be made here: " << no_links.message();

  ASSERT_TRUE(swap_appimage(download, appimage));
  EXPECT_FALSE(std::filesystem::is_symlink(appimage));
  EXPECT_EQ(read_file(appimage), "new image");
  // Unchanged bytes here show that the link itself was replaced and not written through.
  EXPECT_EQ(read_file(target), "old image");
}

}  // namespace
