#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "finisher_fixture.h"
#include "os/text.h"
#include "run.h"
#include "signed_fixtures.h"
#include "swap/swap_appimage.h"
#include "swap/swap_tree.h"
#include "transaction/update_lock.h"

namespace {

using namespace quill::updater;
using quill::testing::read_file;
using quill::testing::write_file;
using std::filesystem::path;
using Names = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

// Every file of a folder (one level) with its content: what a refused update must leave as it
// was, with nothing staged, set aside or journalled beside it.
Files files_of(const path& dir) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[os::display_text(entry.path().filename())] = read_file(entry.path());
  }
  return files;
}

void flip_byte(const path& file, std::size_t at) {
  std::string content = read_file(file);
  content.at(at) = static_cast<char>(content[at] ^ 1);
  write_file(file, content);
}

Names sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

class SignedSwapTest : public quill::testing::SignedFixtureTest {
 protected:
  path release = scratch / "release";
  path install = scratch / "install";
  void SetUp() override {
    SignedFixtureTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::filesystem::copy(signed_dir / "tree", release);
    std::filesystem::create_directories(install);
    for (const char* name : {"quill.exe", "quill-host.exe", "readme.txt", "user.txt"}) {
      write_file(install / name, std::string("old ") + name);
    }
    std::filesystem::copy_file(signed_dir / "key.pub", install / "quill-release.pub");
  }
  // The release's list and signature replaced by those of variants/`name`.
  void use_variant(const char* name) {
    for (const char* file : {"SHA256SUMS", "SHA256SUMS.minisig"}) {
      std::filesystem::copy_file(signed_dir / "variants" / name / file, release / file,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
};

TEST_F(SignedSwapTest, ASignedTreeLandsInEitherSignatureFormAndItsListIsNotInstalled) {
  for (const char* variant : {"", "legacy"}) {
    SCOPED_TRACE(variant);
    if (*variant) use_variant(variant);
    // The install may hold files of the list's names (a release once unpacked into it whole):
    // they are still never release files.
    write_file(install / "SHA256SUMS", "the user's");
    write_file(install / "SHA256SUMS.minisig", "the user's signature");
    const auto report = swap_tree(release, install, std::nullopt);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(sorted(report->replaced),
              (Names{"quill-host.exe", "quill-release.pub", "quill.exe", "readme.txt"}));
    EXPECT_EQ(sorted(report->skipped), (Names{"SHA256SUMS", "SHA256SUMS.minisig"}));
    Files expected = files_of(release);
    expected["SHA256SUMS"] = "the user's";
    expected["SHA256SUMS.minisig"] = "the user's signature";
    expected["user.txt"] = "old user.txt";
    expected.erase(".quill-release-time");  // the record of the signing time, not compared here
    Files installed = files_of(install);
    EXPECT_EQ(installed.erase(".quill-release-time"), 1u);
    EXPECT_EQ(installed, expected);
  }
}

TEST_F(SignedSwapTest, AnythingNotAsSignedIsRefusedAndNothingChanges) {
  const struct {
    const char* what;
    std::function<void()> spoil;
    std::string line;
  } cases[] = {
      {"a byte of a file", [&] { flip_byte(release / "quill-host.exe", 4); },
       "quill-host.exe does not match the signed SHA256SUMS"},
      {"a byte of the list", [&] { flip_byte(release / "SHA256SUMS", 10); },
       "SHA256SUMS does not match its signature SHA256SUMS.minisig"},
      {"a byte of the signature",
       [&] {
         // Another base64 digit, so that the signature is still well-formed.
         std::string sig = read_file(release / "SHA256SUMS.minisig");
         char& digit = sig.at(sig.find('\n') + 40);
         digit = digit == 'A' ? 'B' : 'A';
         write_file(release / "SHA256SUMS.minisig", sig);
       },
       "SHA256SUMS does not match its signature SHA256SUMS.minisig"},
      {"a file missing from the list", [&] { use_variant("partial"); },
       "quill-host.exe is not listed in the signed SHA256SUMS"},
      {"signed by another key", [&] { use_variant("other-key"); },
       "SHA256SUMS.minisig was made with key "},
      {"the trusted comment",
       [&] {
         std::string sig = read_file(release / "SHA256SUMS.minisig");
         sig.replace(sig.find("quill 2.0"), 9, "quill 9.9");
         write_file(release / "SHA256SUMS.minisig", sig);
       },
       "the trusted comment of SHA256SUMS.minisig does not match its signature"},
      {"no list", [&] { std::filesystem::remove(release / "SHA256SUMS"); },
       "the release has no SHA256SUMS"},
      {"no signature", [&] { std::filesystem::remove(release / "SHA256SUMS.minisig"); },
       "the release has no SHA256SUMS.minisig"},
      {"a malformed key", [&] { write_file(install / "quill-release.pub", "not a key\n"); },
       "the trusted key is not a minisign public key: "},
      {"the release's own key signing",
       [&] {
         use_variant("other-key");
         std::filesystem::copy_file(signed_dir / "other.pub", release / "quill-release.pub",
                                    std::filesystem::copy_options::overwrite_existing);
       },
       "SHA256SUMS.minisig was made with key "},
  };
  const Files release_files = files_of(release);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    const Files before = files_of(install);
    const auto report = swap_tree(release, install, std::nullopt);
    ASSERT_FALSE(report);
    const std::string text = report.error().display();
    EXPECT_TRUE(text.starts_with(c.line)) << text;
    EXPECT_TRUE(text.ends_with("; nothing was changed")) << text;
    EXPECT_NE(report.error().kind(), os::ErrorKind::PermissionDenied);
    EXPECT_EQ(files_of(install), before);
    // The next case starts from the good release and key again.
    std::filesystem::remove_all(release);
    std::filesystem::copy(signed_dir / "tree", release);
    std::filesystem::copy_file(signed_dir / "key.pub", install / "quill-release.pub",
                               std::filesystem::copy_options::overwrite_existing);
  }
  EXPECT_EQ(files_of(release), release_files);
}

// The key is read only as a file of the install's own: a link there could lead to any key,
// the user's own in a folder they can change among them.
TEST_F(SignedSwapTest, AnInstallKeyThatIsALinkIsRefusedNeverFollowed) {
  const path elsewhere = scratch / "elsewhere.pub";
  std::filesystem::copy_file(signed_dir / "key.pub", elsewhere);
  std::filesystem::remove(install / "quill-release.pub");
  std::error_code no_links;
  std::filesystem::create_symlink(elsewhere, install / "quill-release.pub", no_links);
  // Wine 8 says it made the link and makes nothing.
  if (no_links || !std::filesystem::is_symlink(install / "quill-release.pub")) {
    GTEST_SKIP() << "NOT TESTED: links cannot be made here: " << no_links.message();
  }
  const Files before = files_of(install);
  const auto report = swap_tree(release, install, std::nullopt);
  ASSERT_FALSE(report);
  const std::string text = report.error().display();
  EXPECT_TRUE(text.starts_with("quill-release.pub could not be read: ")) << text;
  EXPECT_TRUE(text.ends_with("; nothing was changed")) << text;
  EXPECT_EQ(files_of(install), before);
  EXPECT_TRUE(std::filesystem::is_symlink(install / "quill-release.pub"));
}

// A file of the release that changes while it is copied: the staged copy is what is checked,
// never the release's file read again (here it is put back once copied).
class ChangingSourceOps : public FileOps {
 public:
  ChangingSourceOps(const path& folder, path changing)
      : FileOps(folder), changing_(std::move(changing)) {}
  os::Status copy_file(const path& from, const path& to, std::optional<os::Permissions> permissions,
                       const os::PieceSink* read_back) override {
    if (from != changing_) return FileOps::copy_file(from, to, permissions, read_back);
    const std::string original = quill::testing::read_file(from);
    flip_byte(from, 0);
    auto copied = FileOps::copy_file(from, to, permissions, read_back);
    write_file(from, original);
    return copied;
  }

 private:
  path changing_;
};

TEST_F(SignedSwapTest, AFileChangedWhileStagedIsRefused) {
  const Files before = files_of(install);
  InstallFolders folders{std::make_unique<ChangingSourceOps>(install, release / "quill-host.exe"),
                         nullptr};
  ASSERT_TRUE(lock_for_update(*folders.swap));
  const auto report = swap_tree(release, install, std::nullopt, folders, RetryPolicy{});
  folders.swap->drop_update_lock();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().display(),
            "quill-host.exe does not match the signed SHA256SUMS; nothing was changed");
  EXPECT_EQ(files_of(install), before);
}

// Where the file system clones, the staged copy is the release's file as it stood when cloned,
// and what is checked is that clone read back. Here the release's file is changed in place once
// cloned, as the first bytes of the copy are read back.
class ChangedOnceClonedOps : public FileOps {
 public:
  ChangedOnceClonedOps(const path& folder, path changing, std::string then)
      : FileOps(folder), changing_(std::move(changing)), then_(std::move(then)) {}
  os::Status copy_file(const path& from, const path& to, std::optional<os::Permissions> permissions,
                       const os::PieceSink* read_back) override {
    if (from != changing_ || !read_back) {
      return FileOps::copy_file(from, to, permissions, read_back);
    }
    bool changed = false;
    const os::PieceSink changing = [&](std::string_view piece) {
      if (!std::exchange(changed, true)) {
        std::fstream(from, std::ios::binary | std::ios::in | std::ios::out) << then_;
      }
      (*read_back)(piece);
    };
    return FileOps::copy_file(from, to, permissions, &changing);
  }

 private:
  path changing_;
  std::string then_;
};

TEST_F(SignedSwapTest, WhereFilesAreClonedTheCloneIsCheckedNotTheReleasesFileChangedSince) {
  std::optional<os::CloningFolder> clones;
  quill::testing::mount_clones(scratch / "clones", clones);
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string as_signed = read_file(signed_dir / "large" / "quill-host.exe");
  std::string spoilt = as_signed;
  spoilt[spoilt.size() / 2] ^= 1;
  const struct {
    const char* what;
    const std::string& cloned;
    const std::string& since;
  } cases[] = {
      {"not as signed when cloned, put back since", spoilt, as_signed},
      {"as signed when cloned, spoilt since", as_signed, spoilt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const path cloned_release = clones->path() / "release";
    const path cloned_install = clones->path() / "install";
    std::filesystem::remove_all(cloned_release);
    std::filesystem::remove_all(cloned_install);
    std::filesystem::copy(signed_dir / "large", cloned_release);
    write_file(cloned_release / "quill-host.exe", c.cloned);
    std::filesystem::create_directories(cloned_install);
    write_file(cloned_install / "quill-host.exe", "old quill-host.exe");
    std::filesystem::copy_file(signed_dir / "key.pub", cloned_install / "quill-release.pub");
    const Files before = files_of(cloned_install);

    InstallFolders folders{std::make_unique<ChangedOnceClonedOps>(
                               cloned_install, cloned_release / "quill-host.exe", c.since),
                           nullptr};
    ASSERT_TRUE(lock_for_update(*folders.swap));
    const auto report =
        swap_tree(cloned_release, cloned_install, std::nullopt, folders, RetryPolicy{});
    folders.swap->drop_update_lock();
    EXPECT_TRUE(read_file(cloned_release / "quill-host.exe") == c.since) << "not changed";
    if (&c.cloned == &as_signed) {
      ASSERT_TRUE(report) << report.error().display();
      EXPECT_TRUE(read_file(cloned_install / "quill-host.exe") == as_signed);
    } else {
      ASSERT_FALSE(report) << "landed, though the release's file was not as signed when cloned";
      EXPECT_EQ(report.error().display(),
                "quill-host.exe does not match the signed SHA256SUMS; nothing was changed");
      EXPECT_EQ(files_of(cloned_install), before);
    }
  }
}

TEST_F(SignedSwapTest, WithoutATrustedKeyNothingIsChecked) {
  std::filesystem::remove(install / "quill-release.pub");
  flip_byte(release / "quill-host.exe", 4);
  std::filesystem::remove(release / "SHA256SUMS.minisig");
  const auto report = swap_tree(release, install, std::nullopt);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(sorted(report->replaced), (Names{"quill-host.exe", "quill.exe", "readme.txt"}));
  // The release's key is not installed where the install has none: a swap adds no file.
  EXPECT_EQ(sorted(report->skipped), (Names{"SHA256SUMS", "quill-release.pub"}));
  EXPECT_FALSE(std::filesystem::exists(install / "quill-release.pub"));
}

TEST_F(SignedSwapTest, TheRunLogsOneLineAndEndsWithStatus1) {
  flip_byte(release / "readme.txt", 0);
  const Files before = files_of(install);
  const auto ran = quill::testing::run_swap_step(scratch.path(), release, install);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.messages,
            (Names{start_line(ran.args),
                   "update FAILED: readme.txt does not match the signed SHA256SUMS; nothing was "
                   "changed"}));
  EXPECT_EQ(files_of(install), before);
}

class SignedAppImageTest : public quill::testing::SignedFixtureTest {
 protected:
  path download = scratch / "download";
  path apps = scratch / "Apps";
  path appimage = apps / "Quill.AppImage";
  void SetUp() override {
    SignedFixtureTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::filesystem::copy(signed_dir / "appimage", download);
    std::filesystem::create_directories(apps);
    write_file(appimage, "old AppImage");
    write_file(apps / "quill-release.pub", read_file(signed_dir / "key.pub"));
  }
};

TEST_F(SignedAppImageTest, ASignedAppImageLandsWithTheReleasesKey) {
  // The key the release brings is a file of the list like any other, and replaces the
  // install's; the install's own key checked this release.
  write_file(download / "quill-release.pub", read_file(signed_dir / "key.pub"));
  const auto report = swap_appimage(download / "Quill-2.0.AppImage", appimage);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->replaced, (Names{"Quill.AppImage", "quill-release.pub"}));
  EXPECT_EQ(read_file(appimage), read_file(download / "Quill-2.0.AppImage"));
  EXPECT_EQ(files_of(apps).size(), 3u);  // and the record of the signing time
}

TEST_F(SignedAppImageTest, ASignedAppImageSavedBesideTheInstalledOneLands) {
  // The download, its list, signature and key all in the install's own folder: the key there
  // is the install's, and is not replaced by itself.
  for (const char* name : {"Quill-2.0.AppImage", "SHA256SUMS", "SHA256SUMS.minisig"}) {
    std::filesystem::copy_file(download / name, apps / name);
  }
  const auto report = swap_appimage(apps / "Quill-2.0.AppImage", appimage);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->replaced, (Names{"Quill.AppImage"}));
  EXPECT_EQ(read_file(appimage), read_file(download / "Quill-2.0.AppImage"));
  EXPECT_EQ(read_file(apps / "quill-release.pub"), read_file(signed_dir / "key.pub"));
  EXPECT_EQ(files_of(apps).size(), 6u);  // and the record of the signing time
}

TEST_F(SignedAppImageTest, AnythingNotAsSignedIsRefusedAndNothingChanges) {
  const struct {
    const char* what;
    const char* changed;  // a file of the download with a byte changed, or none
    const char* source;   // the download installed
    std::string line;
  } cases[] = {
      {"a byte of the AppImage", "Quill-2.0.AppImage", "Quill-2.0.AppImage",
       "Quill-2.0.AppImage does not match the signed SHA256SUMS"},
      {"a byte of the key", "quill-release.pub", "Quill-2.0.AppImage",
       "quill-release.pub does not match the signed SHA256SUMS"},
      {"a download the list does not name", nullptr, "Quill-2.1.AppImage",
       "Quill-2.1.AppImage is not listed in the signed SHA256SUMS"},
  };
  std::filesystem::copy_file(download / "Quill-2.0.AppImage", download / "Quill-2.1.AppImage");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string original = c.changed ? read_file(download / c.changed) : "";
    if (c.changed) flip_byte(download / c.changed, 3);
    const Files before = files_of(apps);
    const auto report = swap_appimage(download / c.source, appimage);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().display(), c.line + "; nothing was changed");
    EXPECT_EQ(files_of(apps), before);
    if (c.changed) write_file(download / c.changed, original);
  }
}

}  // namespace
