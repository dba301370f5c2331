// A signed release is taken only when it is whole and not older than the installed one, in a
// tree, beside an AppImage and in a macOS bundle; the key a release brings is trusted from the
// next update on in each; key and signature files read as minisign reads them.

#include <gtest/gtest.h>

#include <chrono>

#include <iostream>
#include <map>

#include "finisher_fixture.h"
#include "os/folder_lock.h"
#include "os/platform.h"
#include "os/testing/idle_pipe.h"
#include "os/testing/resource_usage.h"
#include "os/text.h"
#include "release/signed_sums.h"
#include "run.h"
#include "signed_fixtures.h"
#include "swap/swap_appimage.h"
#include "swap/swap_tree.h"
#include "transaction/journal.h"
#include "transaction/release_record.h"
#include "transaction/update_lock.h"

namespace {

using namespace quill::updater;
using quill::testing::read_file;
using quill::testing::write_file;
using std::filesystem::path;
using Files = std::map<std::string, std::string>;

// Keyed by name and holding whole contents, two of these maps differ when a file was added, lost
// or altered, so comparing them before and after a swap proves a refusal left no trace. Only the
// folder's own entries are read; a bundle's Info.plist, one level above its swap folder, is not
// among them.
Files files_of(const path& dir) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[os::display_text(entry.path().filename())] = read_file(entry.path());
  }
  return files;
}

// The folder's files but `left_out` and the lock's, whatever they are.
Files files_of_but(const path& dir, std::string_view left_out) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = os::display_text(entry.path().filename());
    if (name == left_out || update_lock_name() == entry.path().filename()) continue;
    files[name] = read_file(entry.path());
  }
  return files;
}

constexpr SigningTime kInstalled = 1796904000;  // 2026-12-10 12:00:00 UTC
constexpr SigningTime kNewer = 1798459200;      // 2026-12-28 12:00:00 UTC

// One install of a layout and the signed release (signed_fixtures: tree, appimage, bundle)
// that updates it; the swap folder holds the trusted key and the record.
class SignedReleaseTest : public quill::testing::SignedFixtureTest {
 protected:
  path release = scratch / "release";
  // Empty until prepare sets it and layout_ together. swap, probe, sign_as and recorded all depend
  // on that pair, so each test calls prepare first.
  path swap_folder;
  std::string layout_;

  void prepare(const std::string& name) {
    layout_ = name;
    std::filesystem::remove_all(scratch / "install");
    std::filesystem::remove_all(release);
    std::filesystem::copy(signed_dir / layout_, release);
    swap_folder = scratch / "install";
    std::vector<std::string> installed = {"quill.exe", "quill-host.exe", "readme.txt"};
    if (layout_ == "appimage") {
      // The list also names quill-host, another platform's file, which this folder holds.
      installed = {"Quill.AppImage", "quill-host"};
    } else if (layout_ == "bundle") {
      const path contents = scratch / "install" / "Quill.app" / "Contents";
      swap_folder = contents / "MacOS";
      std::filesystem::create_directories(swap_folder);
      write_file(contents / "Info.plist",
                 "<plist><dict><key>CFBundleVersion</key><string>1.0</string></dict></plist>\n");
      installed = {"quill", "quill-host", "Quill Download Manager"};
    }
    std::filesystem::create_directories(swap_folder);
    for (const auto& file : installed) write_file(swap_folder / file, "old " + file);
    trust_first_key();
  }
  // The bundle's release brings the second key; the table's lists are signed by the first.
  void trust_first_key() {
    std::filesystem::copy_file(signed_dir / "key.pub", swap_folder / "quill-release.pub",
                               std::filesystem::copy_options::overwrite_existing);
  }
  // The release's list signed with the trusted comment of time/<layout>/<name>.
  void sign_as(const std::string& name) {
    for (const char* file : {"SHA256SUMS", "SHA256SUMS.minisig"}) {
      std::filesystem::copy_file(signed_dir / "time" / layout_ / name / file, release / file,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  os::Result<SwapReport> swap() {
    if (layout_ == "appimage") {
      return swap_appimage(release / "Quill-2.0.AppImage", swap_folder / "Quill.AppImage");
    }
    return swap_tree(release, layout_ == "bundle" ? swap_folder : scratch / "install",
                     layout_ == "bundle" ? std::optional<std::string>("2.0") : std::nullopt);
  }
  // An installed file and the release's file that replaces it.
  std::pair<path, path> probe() const {
    if (layout_ == "appimage") {
      return {swap_folder / "Quill.AppImage", release / "Quill-2.0.AppImage"};
    }
    if (layout_ == "bundle") return {swap_folder / "quill", release / "quill"};
    return {swap_folder / "quill.exe", release / "quill.exe"};
  }
  bool updated() const { return read_file(probe().first) == read_file(probe().second); }
  // An AppImage keeps its own record beside it; a tree or bundle the install's.
  path record_file(const std::string& appimage = "Quill.AppImage") const {
    if (layout_ == "appimage") return swap_folder / appimage_record_name(appimage);
    return swap_folder / kRecordName;
  }
  std::optional<SigningTime> recorded(const std::string& appimage = "Quill.AppImage") const {
    if (!std::filesystem::exists(record_file(appimage))) return std::nullopt;
    return parse_record(read_file(record_file(appimage)));
  }
};

// Each name is both a folder of signed_dir and a folder of its "time" directory; prepare and
// sign_as build their paths from it.
const char* const kLayouts[] = {"tree", "appimage", "bundle"};

TEST_F(SignedReleaseTest, OnlyAReleaseSignedNoEarlierThanTheInstalledOneLands) {
  const std::string nothing = "; nothing was changed";
  const std::string comment = "the trusted comment of SHA256SUMS.minisig carries ";
  const auto today = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const std::string after_the_clock =
      "the release says it was signed on 2100-01-01, after this "
      "machine's date (" +
      signing_date(today) + ")" + nothing;
  const struct {
    const char* signed_as;
    bool installed_first;  // an update signed on 2026-12-10 12:00 went before
    std::string refusal;   // empty: it lands
  } cases[] = {
      {"newer", true, ""},
      {"installed", true, ""},  // the same release applied again
      {"newer", false, ""},     // the first signed update of an install without a record
      {"older", true,
       "the release was signed on 2026-11-02, before the installed one (2026-12-10)" + nothing},
      {"earlier-that-day", true,
       "the release was signed on 2026-12-10 08:30:00 UTC, before the installed one "
       "(2026-12-10 12:00:00 UTC)" +
           nothing},
      {"no-timestamp", true, comment + "no signing time (\"timestamp:<seconds>\")" + nothing},
      {"no-timestamp", false, comment + "no signing time (\"timestamp:<seconds>\")" + nothing},
      {"malformed", true,
       comment + "a malformed signing time (not one \"timestamp:<seconds>\")" + nothing},
      {"twice", true,
       comment + "a malformed signing time (not one \"timestamp:<seconds>\")" + nothing},
      // Signed less than a day after this machine's clock says: clocks drift.
      {"within-a-day-ahead", true, ""},
      // A publisher's clock gone wrong: taken, it would refuse every release after it.
      {"after-the-clock", true, after_the_clock},
      {"after-the-clock", false, after_the_clock},
  };
  for (const char* name : kLayouts) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + ", signed as " + c.signed_as +
                   (c.installed_first ? "" : ", no record"));
      prepare(name);
      if (c.installed_first) {
        sign_as("installed");
        const auto first = swap();
        ASSERT_TRUE(first) << first.error().display();
        ASSERT_EQ(recorded(), kInstalled);
        const std::string record = read_file(record_file());
        prepare(name);  // old files again, the record kept
        write_file(record_file(), record);
      }
      sign_as(c.signed_as);
      const Files before = files_of(swap_folder);
      const auto report = swap();
      if (c.refusal.empty()) {
        ASSERT_TRUE(report) << report.error().display();
        EXPECT_TRUE(updated());
        const std::string signed_as = c.signed_as;
        if (signed_as == "within-a-day-ahead") {
          EXPECT_GT(recorded().value_or(0), today);
        } else {
          EXPECT_EQ(recorded(), signed_as == "newer" ? kNewer : kInstalled);
        }
      } else {
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().display(), c.refusal);
        EXPECT_NE(report.error().kind(), os::ErrorKind::PermissionDenied);
        EXPECT_EQ(files_of(swap_folder), before);
      }
    }
  }
}

// Two AppImages in one folder (a stable and a beta) each take their own signed releases: one's
// record is never the other's. An install's record kept before AppImages had their own still
// stops an older release for each of them, until each takes a release of its own.
TEST_F(SignedReleaseTest, EachAppImageInAFolderKeepsItsOwnRecord) {
  const std::string older =
      "the release was signed on 2026-11-02, before the installed one (2026-12-10); nothing was "
      "changed";
  const auto swap_to = [&](const char* appimage, const char* signed_as) {
    trust_first_key();
    sign_as(signed_as);
    return swap_appimage(release / "Quill-2.0.AppImage", swap_folder / appimage);
  };
  prepare("appimage");
  write_file(swap_folder / "Quill-beta.AppImage", "old beta");
  const auto beta = swap_to("Quill-beta.AppImage", "newer");
  ASSERT_TRUE(beta) << beta.error().display();
  const auto stable = swap_to("Quill.AppImage", "installed");
  ASSERT_TRUE(stable) << stable.error().display();
  EXPECT_EQ(recorded("Quill-beta.AppImage"), kNewer);
  EXPECT_EQ(recorded("Quill.AppImage"), kInstalled);
  EXPECT_FALSE(std::filesystem::exists(swap_folder / kRecordName));
  EXPECT_EQ(read_file(swap_folder / "Quill.AppImage"), read_file(release / "Quill-2.0.AppImage"));

  // The record an earlier version kept for the folder.
  prepare("appimage");
  write_file(swap_folder / "Quill-beta.AppImage", "old beta");
  write_file(swap_folder / kRecordName, record_text(kInstalled));
  for (const char* appimage : {"Quill.AppImage", "Quill-beta.AppImage"}) {
    SCOPED_TRACE(appimage);
    const auto refused = swap_to(appimage, "older");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), older);
  }
  const auto newer = swap_to("Quill.AppImage", "newer");
  ASSERT_TRUE(newer) << newer.error().display();
  EXPECT_EQ(recorded("Quill.AppImage"), kNewer);
  EXPECT_EQ(recorded("Quill-beta.AppImage"), std::nullopt);
  EXPECT_EQ(parse_record(read_file(swap_folder / kRecordName)), kInstalled);
  const auto beta_same = swap_to("Quill-beta.AppImage", "installed");
  ASSERT_TRUE(beta_same) << beta_same.error().display();
  EXPECT_EQ(recorded("Quill-beta.AppImage"), kInstalled);
}

// A key that is no minisign public key, signed into a release: installed, it would refuse
// every later release until someone put the key back by hand.
TEST_F(SignedReleaseTest, AReleaseBringingAKeyThatIsNotOneIsRefused) {
  const std::string refused = "the release's quill-release.pub is not a minisign public key: ";
  const std::string too_short = refused + "it does not have a comment line and a key line";
  const std::string not_a_key = refused + "its key line is not base64 of 42 bytes";
  const struct {
    const char* name;
    std::string refusal;
  } cases[] = {
      {"junk", too_short},
      {"empty", too_short},
      {"blanks", not_a_key},
      {"secret-key", not_a_key},
  };
  for (const char* layout : kLayouts) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(layout) + ", " + c.name);
      prepare(layout);
      for (const char* file : {"SHA256SUMS", "SHA256SUMS.minisig", "quill-release.pub"}) {
        std::filesystem::copy_file(signed_dir / "bad-key" / layout / c.name / file, release / file,
                                   std::filesystem::copy_options::overwrite_existing);
      }
      const Files before = files_of(swap_folder);
      const auto report = swap();
      ASSERT_FALSE(report);
      EXPECT_EQ(report.error().display(), c.refusal + "; nothing was changed");
      EXPECT_EQ(files_of(swap_folder), before);
    }
  }
}

// A list as long as a real release could have (a million lines, about 88 MB) still lands; the
// memory it took is printed beside its size.
TEST_F(SignedReleaseTest, AListOfAMillionLinesLands) {
  prepare("tree");
  for (const char* file : {"SHA256SUMS", "SHA256SUMS.minisig"}) {
    std::filesystem::copy_file(signed_dir / "million" / file, release / file,
                               std::filesystem::copy_options::overwrite_existing);
  }
  const auto size = std::filesystem::file_size(release / "SHA256SUMS");
  const auto before = os::peak_memory_bytes();
  const auto report = swap();
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_TRUE(updated());
  std::cout << "a list of " << size << " bytes; peak memory grew by "
            << (os::peak_memory_bytes() - before) << " bytes" << std::endl;
}

// Each file the finisher reads (the release's list and signature; the install's key, record
// and journal) is read only as a regular file within its limit: a FIFO (which a plain read
// would wait on for ever, holding the install's lock), a folder or a file past the limit (a
// sparse one costs nothing to make) fails the run at once with one line naming it, status 1,
// nothing changed and the lock let go.
TEST_F(SignedReleaseTest, AnInputThatIsNotARegularFileWithinItsLimitFailsTheRunNamingIt) {
  const bool posix = os::platform() != os::Platform::Windows;
  const struct {
    bool in_release;
    const char* name;
  } files[] = {{true, "SHA256SUMS"},
               {true, "SHA256SUMS.minisig"},
               {false, "quill-release.pub"},
               {false, ".quill-release-time"},
               {false, ".quill-swap-journal"}};
  for (const auto& file : files) {
    for (const char* kind : {"a FIFO", "a folder", "too large"}) {
      if (std::string_view(kind) == "a FIFO" && !posix) continue;  // pipes have names of their own
      SCOPED_TRACE(std::string(file.name) + " is " + kind);
      prepare("tree");
      sign_as("newer");
      const path at = (file.in_release ? release : swap_folder) / file.name;
      std::filesystem::remove(at);
      std::optional<os::IdlePipe> pipe;
      if (std::string_view(kind) == "a FIFO") {
        auto made = os::make_idle_pipe(at);
        ASSERT_TRUE(made) << made.error().display();
        pipe.emplace(std::move(*made));
      } else if (std::string_view(kind) == "a folder") {
        std::filesystem::create_directory(at);
      } else {
        write_file(at, "");
        std::filesystem::resize_file(at, std::uintmax_t{257} << 20);
      }
      Files before = files_of_but(swap_folder, file.name);
      const auto ran = quill::testing::run_swap_step(scratch.path(), release, swap_folder);
      EXPECT_EQ(ran.status, 1);
      ASSERT_EQ(ran.messages.size(), 2u);
      EXPECT_TRUE(ran.messages[1].starts_with("update FAILED: ")) << ran.messages[1];
      EXPECT_NE(ran.messages[1].find(file.name), std::string::npos) << ran.messages[1];
      const bool too_large = std::string_view(kind) == "too large";
      EXPECT_NE(ran.messages[1].find(too_large ? ": too large: " : " not a "), std::string::npos)
          << ran.messages[1];
      EXPECT_EQ(files_of_but(swap_folder, file.name), before);
      const auto lock = os::try_lock_folder(swap_folder, update_lock_name());
      ASSERT_TRUE(lock) << lock.error().display();
      EXPECT_TRUE(lock->has_value()) << "the lock is still held";
      std::filesystem::remove(scratch / "quill-update" / "update.log");
    }
  }
}

TEST_F(SignedReleaseTest, AReleaseLackingAListedFileTheInstallHasIsRefused) {
  const struct {
    const char* layout;
    const char* missing;
  } cases[] = {{"tree", "quill-host.exe"},
               {"tree", "quill-release.pub"},
               {"appimage", "quill-release.pub"},
               {"bundle", "quill-gui"},  // installed as the bundle's executable
               {"bundle", "quill-release.pub"}};
  // What stands at the name instead is no file of the release either.
  const bool posix = os::platform() != os::Platform::Windows;
  for (const auto& c : cases) {
    for (const char* instead : {"nothing", "a folder", "a FIFO", "a dangling link"}) {
      const std::string kind = instead;
      if (!posix && (kind == "a FIFO" || kind == "a dangling link")) continue;
      SCOPED_TRACE(std::string(c.layout) + " without " + c.missing + ", " + kind + " there");
      prepare(c.layout);
      const path at = release / c.missing;
      std::filesystem::remove(at);
      std::optional<os::IdlePipe> pipe;
      if (kind == "a folder") std::filesystem::create_directory(at);
      if (kind == "a dangling link") std::filesystem::create_symlink(scratch / "gone", at);
      if (kind == "a FIFO") {
        auto made = os::make_idle_pipe(at);
        ASSERT_TRUE(made) << made.error().display();
        pipe.emplace(std::move(*made));
      }
      const Files before = files_of(swap_folder);
      const auto report = swap();
      ASSERT_FALSE(report);
      EXPECT_EQ(report.error().display(),
                std::string("the release has no ") + c.missing +
                    ", which the signed SHA256SUMS lists and the install has; nothing was changed");
      EXPECT_EQ(files_of(swap_folder), before);
    }
  }
  // Listed files the install does not have may be absent: the tree's list names a
  // not-shipped.dll, and an AppImage's folder holds another platform's listed quill-host.
  for (const char* layout : kLayouts) {
    SCOPED_TRACE(layout);
    prepare(layout);
    const auto report = swap();
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(updated());
  }
}

TEST_F(SignedReleaseTest, TheKeyABundleReleaseBringsSignsTheNextOne) {
  prepare("bundle");
  const auto first = swap();
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_NE(std::find(first->replaced.begin(), first->replaced.end(), "quill-release.pub"),
            first->replaced.end());
  EXPECT_EQ(read_file(swap_folder / "quill-release.pub"), read_file(signed_dir / "other.pub"));
  EXPECT_EQ(read_file(swap_folder / "Quill Download Manager"), read_file(release / "quill-gui"));

  // prepare is not called here because it would put the first key back. The install keeps the key
  // and the record from the first swap, so the next release must verify with the key just brought
  // and be signed no earlier than the first.
  std::filesystem::remove_all(release);
  std::filesystem::copy(signed_dir / "bundle-next", release);
  const auto next = swap();
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(read_file(swap_folder / "quill"), read_file(release / "quill"));
}

TEST_F(SignedReleaseTest, WithoutATrustedKeyNoRecordIsKeptOrRead) {
  const std::map<std::string, std::string> listed_and_installed = {
      {"tree", "quill-host.exe"}, {"appimage", "quill-release.pub"}, {"bundle", "quill-gui"}};
  for (const char* layout : kLayouts) {
    SCOPED_TRACE(layout);
    prepare(layout);
    std::filesystem::remove(swap_folder / "quill-release.pub");
    write_file(record_file(), "not a record");
    sign_as("older");
    std::filesystem::remove(release / listed_and_installed.at(layout));
    const auto report = swap();
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(updated());
    EXPECT_EQ(read_file(record_file()), "not a record");
  }
}

TEST_F(SignedReleaseTest, AnOlderReleaseIsOneLineInTheLogAndStatus1) {
  prepare("tree");
  write_file(record_file(), record_text(kInstalled));
  sign_as("older");
  const auto ran = quill::testing::run_swap_step(scratch.path(), release, swap_folder);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.messages,
            (std::vector<std::string>{
                start_line(ran.args),
                "update FAILED: the release was signed on 2026-11-02, before the installed one "
                "(2026-12-10); nothing was changed"}));
}

// The swap folder of a tree install, where the record cannot be put in place.
class RecordStuckOps : public FileOps {
 public:
  using FileOps::FileOps;
  os::Status rename_replacing(const path& from, const path& to) override {
    if (to == path(std::string(kRecordName))) {
      return std::unexpected(os::IoError::custom(os::ErrorKind::Other, "held"));
    }
    return FileOps::rename_replacing(from, to);
  }
};

// A record that could not be put in place after the commit stays in the journal: the next run
// puts it there, and it refuses an earlier release; the journal, holding only it, is settled.
TEST_F(SignedReleaseTest, ARecordNotPutInPlaceAfterTheCommitIsPutThereByTheNextRun) {
  prepare("tree");
  write_file(swap_folder / kRecordName, record_text(kInstalled));
  sign_as("newer");
  {
    InstallFolders folders;
    folders.swap = std::make_unique<RecordStuckOps>(swap_folder);
    ASSERT_TRUE(lock_for_update(*folders.swap));
    const auto report = swap_tree(release, swap_folder, std::nullopt, folders, RetryPolicy{});
    ASSERT_TRUE(report) << report.error().display();
  }
  EXPECT_TRUE(updated());
  EXPECT_EQ(recorded(), kInstalled);
  ASSERT_TRUE(std::filesystem::exists(journal_path(swap_folder)));

  // The release the record in place names, older than the new record: taken again only if
  // the new record stayed out of place.
  sign_as("installed");
  const Files before = files_of_but(swap_folder, ".quill-swap-journal");
  const auto refused = swap();
  ASSERT_FALSE(refused);
  EXPECT_EQ(recorded(), kNewer);
  EXPECT_NE(refused.error().display().find("before the installed one"), std::string::npos)
      << refused.error().display();
  EXPECT_FALSE(std::filesystem::exists(journal_path(swap_folder)));
  auto after = files_of_but(swap_folder, ".quill-swap-journal");
  after.erase(std::string(kRecordName));
  auto expected = before;
  expected.erase(std::string(kRecordName));
  for (auto it = expected.begin(); it != expected.end();) {
    it = it->first.starts_with(".quill-release-time.new") ? expected.erase(it) : std::next(it);
  }
  EXPECT_EQ(after, expected);
}

TEST_F(SignedReleaseTest, ARecordThatIsNotOneStopsASignedUpdate) {
  prepare("tree");
  for (const char* text : {"", "quill-updater release record 1\nsigned 12x\n",
                           "quill-updater release record 1\nsigned 1796904000\tx\n"}) {
    write_file(record_file(), text);
    const auto report = swap();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().display(),
              os::display_text(record_file()) +
                  " is not a record of a signing time; left alone; nothing was changed");
  }
}

// Key and signature files with an editor's empty lines after them, or without a final line
// end, verify as they do with minisign -V; what minisign -V refuses is refused.
TEST_F(SignedReleaseTest, KeyAndSignatureReadAsMinisignReadsThem) {
  const std::string key = read_file(signed_dir / "key.pub");
  const std::string sums = read_file(signed_dir / "tree" / "SHA256SUMS");
  const std::string signature = read_file(signed_dir / "tree" / "SHA256SUMS.minisig");
  const auto without_last_line_end = [](std::string text) {
    text.pop_back();
    return text;
  };
  // Moves past the given number of line ends and inserts there: with 2, the empty line falls
  // between the signature and the trusted comment. The text must have that many lines; otherwise
  // find gives npos, adding 1 wraps to 0, and the search starts over.
  const auto with_empty_line_after = [](std::string text, std::size_t line) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < line; ++i) at = text.find('\n', at) + 1;
    return text.insert(at, "\n");
  };
  // Each row alters either the key or the signature and keeps the other intact, so a wrong result
  // points to one file. The list is the same throughout.
  const struct {
    const char* what;
    std::string key;
    std::string signature;
    bool verifies;
  } cases[] = {
      {"key: an empty line after", key + "\n", signature, true},
      {"key: three empty lines after", key + "\n\n\n", signature, true},
      {"key: CRLF empty lines after", key + "\r\n\r\n", signature, true},
      {"key: no final line end", without_last_line_end(key), signature, true},
      {"signature: an empty line after", key, signature + "\n", true},
      {"signature: three empty lines after", key, signature + "\n\n\n", true},
      {"signature: CRLF empty lines after", key, signature + "\r\n\r\n", true},
      {"signature: no final line end", key, without_last_line_end(signature), true},
      {"key: an empty line before", "\n" + key, signature, false},
      {"signature: an empty line before", key, "\n" + signature, false},
      {"signature: an empty line inside", key, with_empty_line_after(signature, 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(verify_signed_release(c.key, sums, c.signature).has_value(), c.verifies);
  }
}

}  // namespace
