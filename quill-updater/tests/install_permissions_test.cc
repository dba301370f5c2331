#include <gtest/gtest.h>

#include "os/fs.h"
#include "swap/swap_appimage.h"
#include "swap/swap_tree.h"
#include "testing/support.h"
#include "transaction/install_permissions.h"

namespace {

using namespace quill::updater;
using quill::testing::write_file;
using std::filesystem::path;
using std::filesystem::perms;

perms mode_of(const path& file) { return std::filesystem::status(file).permissions(); }

// Both swaps, with real files: the release's bits never count, the installed file's do, and
// nothing that lets another user write, or run as someone else, reaches the install.
TEST(InstallPermissions, BothSwapsGiveTheInstalledBitsWithoutSpecialOrSharedWriteBits) {
  if (!os::metadata(quill::testing::self_program())->permissions) {
    EXPECT_EQ(install_permissions(std::nullopt), std::nullopt);
    GTEST_SKIP() << "this system's files carry no permission bits";
  }
  const struct {
    perms source;
    perms installed;
    perms expected;
  } cases[] = {
      {perms(06777), perms(0755), perms(0755)},  // a set-uid release file
      {perms(0755), perms(04755), perms(0755)},  // a set-uid installed file
      {perms(0755), perms(02711), perms(0711)},  // set-gid
      {perms(01777), perms(0775), perms(0755)},  // sticky source, group-writable install
      {perms(0777), perms(0666), perms(0644)},   // no program: 0644 at most
      {perms(0644), perms(0755), perms(0755)},   // a download without the execute bit
      {perms(0777), perms(0700), perms(0700)},   // the owner's own install stays private
      {perms(0755), perms(0640), perms(0640)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "source " << static_cast<int>(c.source)
                                    << " installed " << static_cast<int>(c.installed));
    quill::testing::ScratchDir scratch;
    const path release = scratch / "release";
    const path install = scratch / "install";
    std::filesystem::create_directories(release);
    std::filesystem::create_directories(install);
    for (const char* name : {"quill.exe", "qil.exe", "Quill.AppImage"}) {
      write_file(install / name, "old");
      std::filesystem::permissions(install / name, c.installed);
    }
    write_file(release / "quill.exe", "new");
    std::filesystem::permissions(release / "quill.exe", c.source);

    const auto tree = swap_tree(release, install, std::nullopt);
    ASSERT_TRUE(tree) << tree.error().display();
    EXPECT_EQ(mode_of(install / "quill.exe"), c.expected);
    EXPECT_EQ(mode_of(install / "qil.exe"), c.expected);  // the short-name copy too
    const auto appimage = swap_appimage(release / "quill.exe", install / "Quill.AppImage");
    ASSERT_TRUE(appimage) << appimage.error().display();
    EXPECT_EQ(mode_of(install / "Quill.AppImage"), c.expected);
    EXPECT_EQ(mode_of(release / "quill.exe"), c.source);
  }
}

}  // namespace
