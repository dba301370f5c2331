/*
 * Runs swap_tree from a release folder into an install folder and compares its three lists
 * (replaced, skipped, bundle notes) with the files on disk. Files are written as "old" or "new"
 * plus their name, so the contents show both which side a file came from and which name it was
 * shipped under. The first group of tests uses a flat install and covers the qil.exe copy, refused
 * pairs, the finisher's own names and names the journal cannot hold. The second builds a macOS
 * bundle on the same fixture and covers the renamed executable and the version stamp in
 * Info.plist.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "os/fs.h"
#include "os/platform.h"
#include "os/text.h"
#include "swap/swap_tree.h"
#include "testing/support.h"

namespace {

using namespace quill::updater;
using quill::testing::read_file;
using quill::testing::write_file;
using std::filesystem::path;
using Names = std::vector<std::string>;

// Directory iteration has no specified order, so lists with several names are compared sorted. The
// argument is a copy, which leaves the report as it was.
Names sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

class SwapTreeTest : public quill::testing::ScratchTest {
 protected:
  path release = scratch / "release";
  path install = scratch / "install";
  void SetUp() override {
    std::filesystem::create_directories(release);
    std::filesystem::create_directories(install);
  }
  // The name in the contents makes a copy under another name traceable: a refreshed qil.exe reads
  // "new quill.exe".
  void ship(const std::string& name) { write_file(release / name, "new " + name); }
  void installed(const std::string& name) { write_file(install / name, "old " + name); }
  // Looks at the top level of `dir` for names ending in .old, the mark of a file set aside and not
  // cleared away.
  Names leftovers(const path& dir) const {
    Names names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() == ".old")
        names.push_back(os::display_text(entry.path().filename()));
    }
    return names;
  }
};

TEST_F(SwapTreeTest, FlatInstallReplacesWhatItHasAndRefreshesQil) {
  // The two lists differ on purpose: qil.exe and README are installed but not shipped, and
  // quill-newtool.exe is shipped but not installed, so it must be skipped and not added.
  for (const char* name : {"quill.exe", "qil.exe", "quill-host.exe", "README"}) installed(name);
  for (const char* name : {"quill.exe", "quill-host.exe", "quill-newtool.exe"}) ship(name);
  std::filesystem::create_directories(release / "locales");
  // Has the name of an installed file but lies a level down; if the swap descended into folders,
  // quill.exe could end up as "nested".
  write_file(release / "locales" / "quill.exe", "nested");
  std::filesystem::create_directories(install / "plugins");
  write_file(install / "plugins" / "a", "kept");
  // The names match but the kinds don't. Replacing the folder by this file would lose plugins/a,
  // so the entry has to be skipped.
  write_file(release / "plugins", "a file where the install has a directory");

  const auto report = swap_tree(release, install, "9.9.9");

  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(sorted(report->replaced), (Names{"quill-host.exe", "quill.exe"}));
  EXPECT_EQ(sorted(report->skipped), (Names{"locales", "plugins", "quill-newtool.exe"}));
  // The refresh is reported as a bundle note and not under replaced, because the release ships no
  // qil.exe.
  EXPECT_EQ(report->bundle, (Names{"qil.exe refreshed"}));
  EXPECT_EQ(read_file(install / "quill.exe"), "new quill.exe");
  EXPECT_EQ(read_file(install / "qil.exe"), "new quill.exe");
  EXPECT_EQ(read_file(install / "quill-host.exe"), "new quill-host.exe");
  EXPECT_EQ(read_file(install / "README"), "old README");
  EXPECT_EQ(read_file(install / "plugins" / "a"), "kept");
  EXPECT_FALSE(std::filesystem::exists(install / "quill-newtool.exe"));
  EXPECT_EQ(leftovers(install), Names{});
}

// quill.exe is named as the file system names it: on Windows any letter case is the same file.
TEST_F(SwapTreeTest, QilIsRefreshedOnlyWhereItIsAndOnlyForQuillExe) {
  const bool any_case = os::platform() == os::Platform::Windows;
  // The first row has the exact name but no qil.exe, and none may be created. The other two have a
  // qil.exe beside another spelling: on Windows it is refreshed, elsewhere it stays "old qil.exe".
  const struct {
    const char* main;
    bool has_qil;
    bool refreshed;
  } cases[] = {
      {"quill.exe", false, false}, {"Quill.exe", true, any_case}, {"QUILL.EXE", true, any_case}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.main);
    // Where the file system folds case, writing QUILL.EXE over an existing Quill.exe would keep
    // the old spelling, so each case starts with an empty folder.
    std::filesystem::remove_all(install);
    std::filesystem::create_directories(install);
    installed(c.main);
    ship(c.main);
    if (c.has_qil) installed("qil.exe");
    const auto report = swap_tree(release, install, std::nullopt);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(report->replaced, Names{c.main});
    EXPECT_EQ(report->bundle, c.refreshed ? Names{"qil.exe refreshed"} : Names{});
    EXPECT_EQ(read_file(install / c.main), std::string("new ") + c.main);
    EXPECT_EQ(std::filesystem::exists(install / "qil.exe"), c.has_qil);
    if (c.has_qil) {
      EXPECT_EQ(read_file(install / "qil.exe"),
                c.refreshed ? std::string("new ") + c.main : "old qil.exe");
    }
    // Taken out for the same reason: the next case must ship its own spelling, not write into this
    // entry.
    std::filesystem::remove(release / c.main);
  }
}

TEST_F(SwapTreeTest, AnEmptyOrMissingRelease) {
  // A release folder that exists but is empty is a success with nothing to report, unlike the
  // missing ones below.
  const auto empty = swap_tree(release, install, "1.0");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->replaced, Names{});
  EXPECT_EQ(empty->skipped, Names{});
  EXPECT_EQ(empty->bundle, Names{});

  // The second source is an empty path, which must fail as not found and not be read as the
  // current folder.
  for (const path& src : {release / "missing", path()}) {
    const auto failed = swap_tree(src, install, "1.0");
    ASSERT_FALSE(failed) << src;
    EXPECT_EQ(failed.error().kind(), os::ErrorKind::NotFound) << src;
  }
}

// A release file that is its install namesake under another name would be lost by its own
// replacement: the tree swap skips it, where the transaction alone refuses it, and swaps the rest.
TEST_F(SwapTreeTest, APairThePlanRefusesIsSkippedAndTheRestSwapped) {
  for (const char* name : {"quill.exe", "lib.dll"}) installed(name);
  ship("quill.exe");
  // Both names now lead to one file, so the release's lib.dll reads "old lib.dll" too. Hard links
  // need both ends on one volume, which the shared scratch folder gives.
  std::filesystem::create_hard_link(install / "lib.dll", release / "lib.dll");

  const auto report = swap_tree(release, install, std::nullopt);

  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->replaced, Names{"quill.exe"});
  EXPECT_EQ(report->skipped, Names{"lib.dll"});
  EXPECT_EQ(read_file(install / "quill.exe"), "new quill.exe");
  EXPECT_EQ(read_file(install / "lib.dll"), "old lib.dll");
  EXPECT_EQ(leftovers(install), Names{});
}

// The finisher's own files (journal, lock, record and their second names) are never installed
// from a release, nor waited on, in whatever letter case the release spells them where the
// file system folds it (Windows and macOS: one folder entry however it is spelt).
TEST_F(SwapTreeTest, TheFinishersOwnNamesAreNeverInstalledInAnySpelling) {
  const bool folds = os::platform() != os::Platform::Linux;
  const char* const own[] = {
      ".quill-swap-journal", ".quill-swap-journal.tmp", ".quill-swap-lock", ".quill-release-time",
      ".quill-release-time.new", ".quill-release-time.new-2",
      // An AppImage's own record, staged and set aside.
      ".Quill.AppImage.quill-release-time", ".Quill.AppImage.quill-release-time.new-2",
      ".Quill-beta.AppImage.quill-release-time.old"};
  installed("quill.exe");
  ship("quill.exe");
  Names spelt;
  for (const char* name : own) {
    // A journal in the install would be an interrupted swap's.
    if (std::string_view(name) != ".quill-swap-journal") installed(name);
    std::string spelling = name;
    // For instance .quill-swap-lock is shipped as .QUILL-SWAP-LOCK. The cast to unsigned char is
    // needed because toupper is undefined for negative values other than EOF.
    if (folds) {
      for (char& c : spelling) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    write_file(release / spelling, "planted");
    spelt.push_back(spelling);
  }

  const auto report = swap_tree(release, install, std::nullopt);

  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->replaced, Names{"quill.exe"});
  // The report uses the release's spelling, not the one found in the install.
  EXPECT_EQ(sorted(report->skipped), sorted(spelt));
  for (const char* name : own) {
    if (std::filesystem::exists(install / name)) {
      EXPECT_EQ(read_file(install / name), std::string("old ") + name);
    }
  }
  // This covers both a planted journal, which a folding file system would find under this name
  // too, and the swap's own journal left behind after it finished.
  EXPECT_FALSE(std::filesystem::exists(install / ".quill-swap-journal"));
}

// A file the swap would replace, whose name an update cannot write down in its journal (a
// line feed in it), refuses the release: skipped, it would leave the install part old.
TEST_F(SwapTreeTest, ANameTheJournalCannotCarryRefusesTheRelease) {
  if (os::platform() == os::Platform::Windows) GTEST_SKIP() << "Windows names hold no line feed";
  // quill.exe is an ordinary file beside the bad name; finding it still old below shows that the
  // refusal came before any replacement was kept.
  for (const char* name : {"quill.exe", "new\nline.dll"}) {
    installed(name);
    ship(name);
  }
  const auto report = swap_tree(release, install, std::nullopt);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().display(),
            "the release's new\nline.dll has a name an update cannot write down; nothing was "
            "changed");
  EXPECT_EQ(read_file(install / "quill.exe"), "old quill.exe");
  EXPECT_EQ(read_file(install / "new\nline.dll"), "old new\nline.dll");
}

// Adds a bundle whose MacOS folder is the install target. quill-gui is shipped but has no namesake
// there, so where it goes depends on the bundle's executable name, which each test sets up.
class BundleSwapTest : public SwapTreeTest {
 protected:
  path root = scratch / "Quill Download Manager.app";
  path macos = root / "Contents" / "MacOS";
  void SetUp() override {
    // Has to come first: it creates the release folder that ship() writes into.
    SwapTreeTest::SetUp();
    std::filesystem::create_directories(macos);
    for (const char* name : {"quill", "quill-host", "quill-updater", "README"}) {
      write_file(macos / name, std::string("old ") + name);
    }
    for (const char* name : {"quill", "quill-gui", "quill-host", "quill-updater", "README"}) {
      ship(name);
    }
  }
  void plist(const std::string& dict) {
    write_file(root / "Contents" / "Info.plist", "<plist><dict>" + dict + "</dict></plist>");
  }
};

TEST_F(BundleSwapTest, ExecutablesGoUnderTheBundlesNamesAndTheVersionIsStamped) {
  // The plist below names no executable, so quill-gui goes to the file called after the bundle
  // folder without its .app.
  write_file(macos / "Quill Download Manager", "old gui");
  plist("<key>CFBundleVersion</key><string>1.0</string>");

  // The stamp drops the leading v and the pre-release part, giving 2.4.0 in the plist, while the
  // note repeats the version as passed.
  const auto report = swap_tree(release, macos, "v2.4.0-beta.1");

  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(sorted(report->replaced), (Names{"quill", "quill-gui", "quill-host", "quill-updater"}));
  // README is in both folders and is still skipped: inside a bundle a matching name is not enough.
  EXPECT_EQ(report->skipped, Names{"README"});
  EXPECT_EQ(report->bundle, Names{"Info.plist -> v2.4.0-beta.1"});
  EXPECT_EQ(read_file(macos / "Quill Download Manager"), "new quill-gui");
  EXPECT_EQ(read_file(macos / "quill-updater"), "new quill-updater");
  EXPECT_EQ(read_file(macos / "README"), "old README");
  EXPECT_EQ(read_file(root / "Contents" / "Info.plist"),
            "<plist><dict><key>CFBundleVersion</key><string>2.4.0</string></dict></plist>");
}

TEST_F(BundleSwapTest, StampNotesWithoutVersionKeysOrPlist) {
  // With nothing to swap, the notes come from the stamping step alone.
  std::filesystem::remove_all(release);
  std::filesystem::create_directories(release);
  // No plist exists yet. The expected reason is taken from the same failing read, so it fits the
  // platform's wording. The swap still succeeds, as a failed stamp is a note and not an error.
  EXPECT_EQ(swap_tree(release, macos, "1.0")->bundle,
            Names{"Info.plist update failed: " +
                  os::read_file(root / "Contents" / "Info.plist").error().display()});
  plist("<key>CFBundleName</key><string>Quill</string>");
  EXPECT_EQ(swap_tree(release, macos, "1.0")->bundle,
            Names{"Info.plist has no version keys; left alone"});
  // Without a version the plist is not stamped, so there is no note about missing keys either.
  EXPECT_EQ(swap_tree(release, macos, std::nullopt)->bundle, Names{});
}

TEST_F(BundleSwapTest, AnExecutableNameThatClashesOrEscapesIsNotFollowed) {
  // Sends quill-gui to the file that the shipped quill also replaces; two sources for one target
  // must not both be swapped in.
  plist("<key>CFBundleExecutable</key><string>quill</string>");
  const auto clash = swap_tree(release, macos, std::nullopt);
  ASSERT_TRUE(clash) << clash.error().display();
  // Whichever of quill and quill-gui the listing gives first is used; the other is skipped.
  const auto& replaced = clash->replaced;
  const bool gui_first = std::find(replaced.begin(), replaced.end(), "quill-gui") != replaced.end();
  EXPECT_EQ(sorted(clash->skipped), sorted({"README", gui_first ? "quill" : "quill-gui"}));
  EXPECT_EQ(read_file(macos / "quill"), gui_first ? "new quill-gui" : "new quill");
  EXPECT_EQ(leftovers(macos), Names{});

  write_file(scratch / "evil", "outside");
  // From Contents/MacOS the three steps up lead through Contents and the .app folder to scratch,
  // so following the name would overwrite the file just written there.
  plist("<key>CFBundleExecutable</key><string>../../../evil</string>");
  const auto escape = swap_tree(release, macos, std::nullopt);
  ASSERT_TRUE(escape);
  EXPECT_EQ(read_file(scratch / "evil"), "outside");
  // The bad name costs quill-gui its place but does not fail the swap.
  EXPECT_TRUE(std::find(escape->skipped.begin(), escape->skipped.end(), "quill-gui") !=
              escape->skipped.end());
}

}  // namespace
