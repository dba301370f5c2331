/*
 * Runs the file replacement transaction on real files in a scratch folder and checks both its
 * result and what is left on disk. The shared fixture fills an install folder with "old" content
 * and a release folder with "new" content, so a file's text tells which side it came from.
 * Subclasses of FileOps sit between replace_files and the disk to inject faults, record the order
 * of steps, time attempts or hold a file during rollback, and pass the real work on to the base
 * class. A test that hands replace_files its own ops takes the update lock first and drops it
 * right after the call. Tests that need a file held without sharing are skipped where the platform
 * has no such holds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "os/child_process.h"
#include "os/fs.h"
#include "os/testing/exclusive_hold.h"
#include "os/text.h"
#include "testing/support.h"
#include "transaction/journal.h"
#include "transaction/free_names.h"
#include "transaction/replace_files.h"
#include "transaction/update_lock.h"

// Tables of cases name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace quill::updater;
using quill::testing::read_file;
using quill::testing::write_file;
using std::filesystem::path;
using namespace std::chrono_literals;

// Real file operations, except the faults a test asks for; pauses are counted, not slept.
class FaultyOps : public FileOps {
 public:
  using FileOps::FileOps;
  // Looked up by the full path a rename moves from. An installed file's own path therefore matches
  // its move to the set-aside name, not the later move of the staged copy into its place.
  std::map<path, int> held_renames;  // destination -> renames that fail before one succeeds
  // Full path, compared with the folder joined to the name being removed. While this is unset it
  // equals no path, so removals go to the real operation.
  std::optional<path> undeletable;
  std::optional<path> half_copied;  // a source whose copy stops halfway with a failure
  std::optional<path> taken_later;  // a name another file takes once the journal is in place
  int renames = 0;
  std::vector<std::chrono::milliseconds> pauses;

  os::Status rename_no_replace(const path& from, const path& to) override {
    ++renames;
    // Names arrive relative to the folder, so they are joined to it before the lookup. A count of
    // 3 fails three calls and lets the fourth reach the disk.
    if (auto held = held_renames.find(folder() / from);
        held != held_renames.end() && held->second > 0) {
      --held->second;
      return std::unexpected(os::IoError::custom(os::ErrorKind::Other, "held"));
    }
    return FileOps::rename_no_replace(from, to);
  }
  os::Status rename_replacing(const path& from, const path& to) override {
    auto renamed = FileOps::rename_replacing(from, to);
    // The journal gets its name through this rename, so this is the first moment after the plan is
    // fixed. The exchange empties the field before the file is written, so a later rewrite of the
    // journal does not plant the file again.
    if (renamed && folder() / to == journal_path(folder()) && taken_later) {
      write_file(*std::exchange(taken_later, std::nullopt), "taken");
    }
    return renamed;
  }
  os::Status copy_file(const path& from, const path& to, std::optional<os::Permissions> permissions,
                       const os::PieceSink* read_back) override {
    // The source is compared as passed, without joining it to the folder, because sources are full
    // paths outside it. An unset half_copied differs from every path and takes the real copy.
    if (from != half_copied) return FileOps::copy_file(from, to, permissions, read_back);
    const std::string content = quill::testing::read_file(from);
    // Leaves a real partial file behind: "new quill-updater" has 17 characters, so 8 are written,
    // "new quil". The transaction has to clear this staged file away when it fails.
    write_file(folder() / to, content.substr(0, content.size() / 2));
    return std::unexpected(os::IoError::custom(os::ErrorKind::Other, "disk full"));
  }
  os::Status remove_file(const path& file) override {
    if (folder() / file == undeletable) {
      return std::unexpected(os::IoError::custom(os::ErrorKind::Other, "in use"));
    }
    return FileOps::remove_file(file);
  }
  // Keeps a case with 39 pauses instant, and lets the test check both how many pauses were asked
  // for and how long each was.
  void pause(std::chrono::milliseconds duration) override { pauses.push_back(duration); }
};

// One name with an extension, one without and one with a leading dot. The cases refer to these by
// index, and pairs() lists them in this order, so reordering them changes which step a fault hits.
const std::array<std::string, 3> kNames = {"quill.exe", "quill-updater", ".config"};

class ReplaceFilesTest : public quill::testing::ScratchTest {
 protected:
  // Built from scratch, which the base class has already set up by the time these initializers
  // run.
  path install = scratch / "install";
  path release = scratch / "release";

  // Also called directly by tests that loop over cases. It rewrites the three files in both
  // folders but leaves extra files in place, so such loops must remove those themselves.
  void SetUp() override {
    std::filesystem::create_directories(install);
    std::filesystem::create_directories(release);
    for (const auto& name : kNames) {
      write_file(install / name, "old " + name);
      write_file(release / name, "new " + name);
    }
  }
  // Takes the first count names, so count may be at most 3. Zero gives the empty list.
  std::vector<ReplacePair> pairs(std::size_t count = kNames.size()) const {
    std::vector<ReplacePair> list;
    for (std::size_t i = 0; i < count; ++i) {
      list.push_back({release / kNames[i], install / kNames[i]});
    }
    return list;
  }
  // Gives one "name=content" entry per file, so comparing two listings catches files added, lost
  // or changed. Sorting is needed because directory iteration has no fixed order.
  std::vector<std::string> install_listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(install)) {
      names.push_back(os::display_text(entry.path().filename()) + "=" + read_file(entry.path()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// FileOps reaches its folder by name alone: a path, even one into the folder itself, is refused
// before anything is made.
TEST_F(ReplaceFilesTest, FileOpsTakesOneNameOfItsFolder) {
  FileOps ops(install);
  // The subfolder exists so that the refusal of "sub/x" cannot come from a missing parent folder.
  std::filesystem::create_directories(install / "sub");
  const path not_names[] = {"", ".", "..", path("sub") / "x", install / "x", scratch / "x"};
  for (const auto& name : not_names) {
    const auto written = ops.write_new_file(name, "x", std::nullopt);
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error().kind(), os::ErrorKind::PermissionDenied) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(install / "x"));
  EXPECT_FALSE(std::filesystem::exists(install / "sub" / "x"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "x"));
  // The same name that was refused as a full path works when given alone, which shows that the
  // form of the name was the reason.
  EXPECT_TRUE(ops.write_new_file("x", "x", std::nullopt));
  EXPECT_EQ(read_file(install / "x"), "x");
}

// The suffix goes after the whole file name and replaces no extension, so "a." becomes "a..old"
// with both dots.
TEST(MoveAsidePath, AddsOldToTheFileName) {
  const std::pair<path, path> cases[] = {
      {"d/quill.exe", "d/quill.exe.old"},           {"d/quill-updater", "d/quill-updater.old"},
      {"d/libfoo.so.1", "d/libfoo.so.1.old"},       {"d/.config", "d/.config.old"},
      {"d/Quill.AppImage", "d/Quill.AppImage.old"}, {"d/a.", "d/a..old"},
  };
  for (const auto& [destination, aside] : cases) {
    EXPECT_EQ(move_aside_path(destination), aside) << destination;
  }
}

// Here the extension is replaced instead of extended: "stem." plus undecodable units becomes
// "stem.old".
TEST(MoveAsidePath, AnExtensionThatIsNotUnicodeBecomesOld) {
  path name;
  // Paths hold wide characters on Windows and bytes elsewhere, so each needs its own kind of
  // invalid name. This is not a template, so both branches must compile on every platform.
  if constexpr (std::is_same_v<path::value_type, wchar_t>) {
    name = std::wstring{L's', L't', L'e', L'm', L'.', wchar_t(0xD800)};  // unpaired surrogate
  } else {
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
    name = "stem.\xff\xfe";
  }
  EXPECT_EQ(move_aside_path(path("d") / name), path("d") / "stem.old");
}

// The transaction over three installed files, each case with its faults and its outcome.
TEST_F(ReplaceFilesTest, CommitsOrPutsEverythingBack) {
  // Integer faults are indexes into kNames, and -1 means the fault is off. An unset error means
  // the call must succeed.
  struct Case {
    const char* what;
    std::size_t pairs = 3;
    bool leftover = false;         // a quill.exe.old of no journal: the user's
    int missing_destination = -1;  // a rename that fails 40 times, for real
    int missing_source = -1;       // a copy that fails, for real
    int half_copy = -1;            // a copy that writes half its file, then fails
    int undeletable_aside = -1;    // a set-aside file that cannot be deleted at commit
    int held = -1;                 // a destination held for three attempts
    int staged_taken = -1;         // its staged name taken once the journal is written
    std::optional<os::ErrorKind> error;
    std::array<const char*, 3> after;  // "new", "old" or "" (absent)
    std::vector<std::string> asides;   // other files left, "name=content"
    bool journal = false;              // a journal left for the set-aside file in use
    int pauses = 0;
  };
  // Pauses fall between attempts: 40 failed attempts make 39 pauses, and a file held for 3
  // attempts makes 3 before the fourth succeeds. In the case of the failing second rename the
  // first file has already been swapped, so its "old" content afterwards proves the rollback.
  const Case cases[] = {
      {.what = "empty list", .pairs = 0, .after = {"old", "old", "old"}},
      {.what = "all replaced", .after = {"new", "new", "new"}},
      {.what = "a file under the set-aside name is passed by",
       .leftover = true,
       .after = {"new", "new", "new"},
       .asides = {"quill.exe.old=leftover"}},
      {.what = "second rename fails",
       .missing_destination = 1,
       .error = os::ErrorKind::NotFound,
       .after = {"old", "", "old"},
       .pauses = 39},
      {.what = "third copy fails",
       .missing_source = 2,
       .error = os::ErrorKind::NotFound,
       .after = {"old", "old", "old"}},
      {.what = "second copy stops halfway",
       .half_copy = 1,
       .error = os::ErrorKind::Other,
       .after = {"old", "old", "old"}},
      {.what = "set-aside file in use at commit",
       .undeletable_aside = 0,
       .after = {"new", "new", "new"},
       .asides = {"quill.exe.old=old quill.exe"},
       .journal = true},
      {.what = "held, then released", .held = 1, .after = {"new", "new", "new"}, .pauses = 3},
      {.what = "a staged name taken after the journal: the copy refuses it and leaves it",
       .staged_taken = 1,
       .error = os::ErrorKind::Other,
       .after = {"old", "old", "old"},
       .asides = {"quill-updater.new=taken"}},
      {.what = "passed by under a numbered name that cannot be deleted at commit",
       .leftover = true,
       .undeletable_aside = 0,
       .after = {"new", "new", "new"},
       .asides = {"quill.exe.old-1=old quill.exe", "quill.exe.old=leftover"},
       .journal = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework has already run this once. Running it again brings back files that the
    // previous case replaced or removed.
    SetUp();
    // SetUp does not touch these two names, which earlier cases leave behind. The last case also
    // leaves quill.exe.old-1, so a case added after it would need that removed here too.
    std::filesystem::remove(install / "quill.exe.old");
    std::filesystem::remove(install / "quill-updater.new");
    if (c.leftover) write_file(install / "quill.exe.old", "leftover");
    // Uses at(), so an index outside kNames throws instead of reading past the array.
    const auto name = [](int i) { return kNames.at(static_cast<std::size_t>(i)); };
    if (c.missing_destination >= 0) std::filesystem::remove(install / name(c.missing_destination));
    if (c.missing_source >= 0) std::filesystem::remove(release / name(c.missing_source));
    FaultyOps ops(install);
    ASSERT_TRUE(lock_for_update(ops));
    if (c.undeletable_aside >= 0) {
      // With a leftover in place the name ending in .old is taken, so the set-aside file gets
      // .old-1 and the fault must be aimed there.
      ops.undeletable = install / (name(c.undeletable_aside) + (c.leftover ? ".old-1" : ".old"));
    }
    if (c.held >= 0) ops.held_renames[install / name(c.held)] = 3;
    if (c.half_copy >= 0) ops.half_copied = release / name(c.half_copy);
    if (c.staged_taken >= 0) ops.taken_later = install / (name(c.staged_taken) + ".new");

    // The 7 ms are not waited for, since FaultyOps only notes them. They are an easily recognized
    // value that is checked below.
    const auto result = replace_files(pairs(c.pairs), ops, RetryPolicy{40, 7ms});
    ops.drop_update_lock();

    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), *c.error);
    } else {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(result) << result.error().display();
    }
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      // An empty entry expects an empty read, which is how a missing file shows here. Otherwise
      // "new" and quill.exe join to "new quill.exe", the content SetUp wrote.
      const std::string expected =
          std::string(c.after[i]).empty() ? "" : std::string(c.after[i]) + " " + kNames[i];
      EXPECT_EQ(read_file(install / kNames[i]), expected) << kNames[i];
    }
    std::vector<std::string> asides;  // every file that is not one of the install's own
    for (const auto& entry : std::filesystem::directory_iterator(install)) {
      const std::string file = os::display_text(entry.path().filename());
      if (std::find(kNames.begin(), kNames.end(), file) == kNames.end() &&
          entry.path() != journal_path(install)) {
        asides.push_back(file + "=" + read_file(entry.path()));
      }
    }
    // The expected lists must be in this order too: "quill.exe.old-1=" sorts before
    // "quill.exe.old=" because a hyphen comes before an equals sign.
    std::sort(asides.begin(), asides.end());
    EXPECT_EQ(asides, c.asides);
    EXPECT_EQ(std::filesystem::exists(journal_path(install)), c.journal);
    // Cases that end with a set-aside file in use leave a journal, which must not carry over into
    // the next case.
    std::filesystem::remove(journal_path(install));
    EXPECT_EQ(ops.pauses.size(), static_cast<std::size_t>(c.pauses));
    for (auto pause : ops.pauses) EXPECT_EQ(pause, 7ms);
  }
}

TEST_F(ReplaceFilesTest, RefusesAListThatWouldLoseAFileItNeeds) {
  std::filesystem::create_directories(scratch / "elsewhere");
  // A real file at the second destination, so that a refusal cannot be explained by a missing
  // file.
  write_file(scratch / "elsewhere" / "quill.exe", "another folder's");
  // The repeated destination is spelled with an extra "." so that comparing the path text alone
  // would miss it. The cases with a source that is also a destination come in both orders, because
  // either order is refused.
  const struct {
    const char* what;
    std::vector<ReplacePair> pairs;
  } cases[] = {
      {"one destination twice",
       {{release / "quill.exe", install / "quill.exe"},
        {release / "quill-updater", install / "." / "quill.exe"}}},
      {"a source that is an earlier pair's destination",
       {{release / "quill.exe", install / "quill.exe"},
        {install / "quill.exe", install / "quill-updater"}}},
      {"a source that is a later pair's destination",
       {{install / "quill.exe", install / "quill-updater"},
        {release / "quill.exe", install / "quill.exe"}}},
      {"a file replaced by itself", {{install / "quill.exe", install / "quill.exe"}}},
      {"destinations in two folders",
       {{release / "quill.exe", install / "quill.exe"},
        {release / "quill.exe", scratch / "elsewhere" / "quill.exe"}}},
      {"the journal's name", {{release / "quill.exe", journal_path(install)}}},
  };
  // Taken once for the whole loop, since no case may change the folder.
  const auto before = install_listing();
  for (const auto& c : cases) {
    const auto result = replace_files(c.pairs);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind(), os::ErrorKind::InvalidInput) << c.what;
    EXPECT_EQ(install_listing(), before) << c.what;
  }
}

// Sources, other destinations and the user's files under the names the transaction would
// give its staged and set-aside files: each is passed by and keeps its content.
TEST_F(ReplaceFilesTest, NamesTakenByOtherFilesArePassedBy) {
  // An empty source stands for the release copy of quill.exe. The last case leaves .old-1 free
  // between two taken names and takes both .new and .new-1, so the search for a free name has to
  // check each candidate.
  const struct {
    const char* what;
    std::vector<std::string> present;                        // in the install, besides kNames
    std::vector<std::pair<std::string, std::string>> pairs;  // source in install -> destination
  } cases[] = {
      {"a download under the staging name", {"quill.exe.new"}, {{"quill.exe.new", "quill.exe"}}},
      {"a download under the set-aside name", {"quill.exe.old"}, {{"quill.exe.old", "quill.exe"}}},
      {"a destination under another's set-aside name",
       {"quill.exe.old"},
       {{"", "quill.exe"}, {"", "quill.exe.old"}}},
      {"the user's numbered files",
       {"quill.exe.old", "quill.exe.old-2", "quill.exe.new", "quill.exe.new-1"},
       {{"", "quill.exe"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Numbered files from the previous case would change which names are free, so the folder is
    // emptied and filled again.
    std::filesystem::remove_all(install);
    SetUp();
    for (const auto& name : c.present) write_file(install / name, "theirs " + name);
    std::vector<ReplacePair> list;
    for (const auto& [source, destination] : c.pairs) {
      list.push_back(
          {source.empty() ? release / kNames[0] : install / source, install / destination});
    }
    const auto before = install_listing();

    const auto result = replace_files(list);

    ASSERT_TRUE(result) << result.error().display();
    for (const auto& name : c.present) {
      // A file that is itself a destination is meant to change. Those not listed as a destination
      // must keep their "theirs" content, including the ones used as a source, which are copied
      // and not moved.
      const bool replaced = std::any_of(list.begin(), list.end(), [&](const ReplacePair& pair) {
        return pair.destination.filename() == name;
      });
      if (!replaced) {
        EXPECT_EQ(read_file(install / name), "theirs " + name) << name;
      }
    }
    // In the first case the folder holds 4 files before and 4 after: the staged and set-aside
    // files must be gone and the download must still be there.
    EXPECT_EQ(install_listing().size(), before.size()) << "the install gained or lost a file";
  }
}

// One installed file named through two paths: only the guard sees that both are one file (each
// path has set-aside and staging names of its own).
TEST_F(ReplaceFilesTest, RefusesOneFileNamedThroughTwoPaths) {
  std::filesystem::create_hard_link(install / "quill.exe", install / "hard-link.exe");
  std::vector<std::pair<std::string, path>> second_names = {
      {"a hard link", install / "hard-link.exe"}};
  // Creating a symbolic link can be denied, for example to an ordinary Windows account. The error
  // code form reports that without throwing, and the hard link is still tested.
  std::error_code no_link;
  std::filesystem::create_directory_symlink(install, scratch / "linked", no_link);
  if (no_link) {
    std::cerr << "no linked folder here (" << no_link.message() << "): hard link only\n";
  } else {
    second_names.emplace_back("a linked folder", scratch / "linked" / "quill.exe");
  }
  const auto before = install_listing();
  for (const auto& [what, second_name] : second_names) {
    // The two pairs have different sources, so the shared destination is the only thing left to
    // refuse.
    const auto result = replace_files(
        {{release / "quill.exe", install / "quill.exe"}, {release / ".config", second_name}});
    ASSERT_FALSE(result) << what;
    EXPECT_EQ(result.error().kind(), os::ErrorKind::InvalidInput) << what;
    EXPECT_EQ(install_listing(), before) << what;
  }
}

// Real operations, each written down as "<operation> <file name>[ <file name>]".
class RecordingOps : public FileOps {
 public:
  using FileOps::FileOps;
  // Each step is noted before it runs, so a failing operation appears here as well.
  std::vector<std::string> steps;

  os::Status rename_replacing(const path& from, const path& to) override {
    record("replace " + name(from) + " " + name(to));
    return FileOps::rename_replacing(from, to);
  }
  os::Status rename_no_replace(const path& from, const path& to) override {
    record("rename " + name(from) + " " + name(to));
    return FileOps::rename_no_replace(from, to);
  }
  os::Status write_new_file(const path& file, std::string_view content,
                            std::optional<os::Permissions> permissions) override {
    // The journal is written through the same temporary name each time. The tag tells the commit
    // from the plan by looking for "committed" on a line of its own.
    record("write " + name(file) +
           (content.find("\ncommitted\n") != content.npos ? " committed" : ""));
    return FileOps::write_new_file(file, content, permissions);
  }
  os::Status copy_file(const path& from, const path& to, std::optional<os::Permissions> permissions,
                       const os::PieceSink* read_back) override {
    record("copy " + name(from) + " " + name(to));
    return FileOps::copy_file(from, to, permissions, read_back);
  }
  os::Status remove_file(const path& file) override {
    record("remove " + name(file));
    return FileOps::remove_file(file);
  }
  os::Status flush_file(const path& file) override {
    record("flush " + name(file));
    return FileOps::flush_file(file);
  }
  os::Status flush_folder() override {
    record("flush-folder " + name(folder()));
    return FileOps::flush_folder();
  }

  // Gives the index of the first step with this prefix, or steps.size() if there is none, so a
  // missing step on the left of EXPECT_LT fails the test. The space ending a prefix matters:
  // "flush " does not match "flush-folder ".
  std::size_t first(const std::string& prefix) const {
    return static_cast<std::size_t>(
        std::find_if(steps.begin(), steps.end(),
                     [&](const std::string& step) { return step.starts_with(prefix); }) -
        steps.begin());
  }
  // Counts down with the decrement inside the condition, so index 0 is checked and the unsigned
  // index does not wrap within the loop. No match gives steps.size(), as in first().
  std::size_t last(const std::string& prefix) const {
    for (std::size_t i = steps.size(); i-- > 0;) {
      if (steps[i].starts_with(prefix)) return i;
    }
    return steps.size();
  }

 private:
  static std::string name(const path& file) { return os::display_text(file.filename()); }
  void record(std::string step) { steps.push_back(std::move(step)); }
};

// What must be on disk before the old files go: the journal, every new copy, whole, and its
// name, then the commit in the journal.
TEST_F(ReplaceFilesTest, NewFilesAreWholeAndOnDiskBeforeAnyOriginalIsDeleted) {
  RecordingOps ops(install);
  ASSERT_TRUE(lock_for_update(ops));
  ASSERT_TRUE(replace_files(pairs(), ops, RetryPolicy{}));
  ops.drop_update_lock();

  const std::string journal = ".quill-swap-journal";
  // The journal is written under a temporary name and then renamed over its own, so this rename is
  // the moment the plan takes effect.
  const std::size_t planned = ops.first("replace " + journal + ".tmp " + journal);
  EXPECT_LT(ops.first("write " + journal + ".tmp"), planned);
  EXPECT_LT(planned, ops.first("flush-folder "));
  EXPECT_LT(ops.first("flush-folder "), ops.first("copy ")) << "the journal is on disk first";
  for (const auto& name : kNames) {
    const std::size_t copied = ops.first("copy " + name + " " + name + ".new");
    const std::size_t flushed = ops.first("flush " + name + ".new");
    // Only file names are recorded, so the release copy and the installed file look alike. The
    // operation word and the second name tell them apart.
    const std::size_t set_aside = ops.first("rename " + name + " " + name + ".old");
    const std::size_t placed = ops.first("rename " + name + ".new " + name);
    EXPECT_LT(copied, flushed) << name;
    EXPECT_LT(flushed, ops.first("rename ")) << name << ": flushed before anything is renamed";
    // Adjacent indexes mean no other operation runs while the name is missing. A copy or flush
    // placed between the two renames would lengthen that gap and fail here.
    EXPECT_EQ(placed, set_aside + 1) << name << ": missing only between its two renames";
  }
  EXPECT_LT(ops.last("copy "), ops.first("flush ")) << "flushed together once all are written";
  const std::size_t committed = ops.first("write " + journal + ".tmp committed");
  const std::size_t renamed_last = ops.last("rename ");
  // Counts the folder flushes from the last file rename up to the commit record. The journal's own
  // renames are recorded as "replace", so they do not move the start of this range.
  const auto folder_flushes =
      std::count_if(ops.steps.begin() + static_cast<std::ptrdiff_t>(renamed_last),
                    ops.steps.begin() + static_cast<std::ptrdiff_t>(committed),
                    [](const std::string& step) { return step.starts_with("flush-folder "); });
  EXPECT_EQ(folder_flushes, 1) << "the new names are on disk before the commit";
  // The last folder flush comes after the commit and before the first deletion, so the commit is
  // on disk while the old files still exist.
  EXPECT_LT(ops.last("flush-folder "), ops.first("remove " + kNames[0] + ".old"));
  EXPECT_LT(committed, ops.first("remove " + kNames[0] + ".old"));
  // The journal goes last, so it is still there while a set-aside file may remain to be deleted.
  EXPECT_EQ(ops.last("remove "), ops.steps.size() - 1);
  EXPECT_EQ(ops.steps.back(), "remove " + journal);
  for (const auto& name : kNames) EXPECT_EQ(read_file(install / name), "new " + name);
}

// Uses the call without ops, so the default policy and real sleeping apply and the test runs for
// over 19 seconds. The missing destination makes each attempt to set it aside fail.
TEST_F(ReplaceFilesTest, ADestinationThatNeverFreesFailsAfterFortyAttemptsWithTheRealPause) {
  std::filesystem::remove(install / kNames[1]);
  const auto started = std::chrono::steady_clock::now();
  const auto result = replace_files(pairs());
  const auto waited = std::chrono::steady_clock::now() - started;

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), os::ErrorKind::NotFound);
  // Forty attempts have 39 pauses between them, so 19400 ms asks for about 497 ms a pause.
  EXPECT_GE(waited, 19400ms);
  EXPECT_EQ(read_file(install / kNames[0]), "old " + kNames[0]);
  EXPECT_EQ(read_file(install / kNames[2]), "old " + kNames[2]);
  EXPECT_FALSE(std::filesystem::exists(install / (kNames[0] + ".old")));
}

// A release file with the read-only attribute makes a read-only install file, and on Windows
// a read-only set-aside file cannot be deleted as it is.
TEST_F(ReplaceFilesTest, AReadOnlyReleaseFileNeverBlocksTheNextUpdate) {
  using std::filesystem::perms;
  const auto make_read_only = [](const path& file) {
    std::filesystem::permissions(file,
                                 perms::owner_write | perms::group_write | perms::others_write,
                                 std::filesystem::perm_options::remove);
  };
  make_read_only(release / kNames[0]);
  if (os::exclusive_hold_supported()) {  // Windows: the attribute must deny a plain delete
    // The copy carries the attribute along, so the probe shows that a plain delete is really
    // refused. Without that the rest of the test would prove nothing.
    std::filesystem::copy_file(release / kNames[0], scratch / "probe");
    EXPECT_FALSE(os::remove_file(scratch / "probe")) << "the read-only attribute denies nothing";
    ASSERT_TRUE(os::clear_read_only(scratch / "probe"));
  }
  // Puts the read-only file into the install folder. The second call below then has to set it
  // aside and delete it.
  ASSERT_TRUE(replace_files(pairs(1)));

  write_file(scratch / "newer", "newer");
  const auto again = replace_files({{scratch / "newer", install / kNames[0]}});
  EXPECT_TRUE(again) << again.error().display();
  EXPECT_EQ(read_file(install / kNames[0]), "newer");
  EXPECT_EQ(install_listing().size(), kNames.size()) << "a leftover stayed";
  (void)os::clear_read_only(release / kNames[0]);  // lets the scratch folder go
}

// Below, faults only Windows can make: another process holding a file without sharing.
class HeldReplaceTest : public ReplaceFilesTest {
  // A skip here returns before the folders are filled, and the framework then does not run the
  // test body.
  void SetUp() override {
    if (!os::exclusive_hold_supported()) {
      GTEST_SKIP() << "POSIX has no mandatory file locks; the seam cases above cover this";
    }
    ReplaceFilesTest::SetUp();
  }
};

// Real operations; every rename attempt of `watched` is timed.
class TimedOps : public FileOps {
 public:
  TimedOps(const path& folder, path watched) : FileOps(folder), watched_(std::move(watched)) {}
  struct Attempt {
    std::chrono::steady_clock::time_point started;
    std::optional<int> error;
  };
  std::vector<Attempt> attempts;

  os::Status rename_no_replace(const path& from, const path& to) override {
    // Taken before the call, so an attempt that fails because of the hold must show a start
    // earlier than the release.
    const auto started = std::chrono::steady_clock::now();
    auto renamed = FileOps::rename_no_replace(from, to);
    // Matches the moves away from the watched path, which are the attempts to set the installed
    // file aside.
    if (folder() / from == watched_) {
      attempts.push_back({started, renamed ? std::nullopt : renamed.error().code()});
    }
    return renamed;
  }

 private:
  path watched_;
};

TEST_F(HeldReplaceTest, AHeldDestinationIsReplacedOnTheFirstAttemptAfterItsRelease) {
  quill::testing::HeldFile hold(install / kNames[1]);
  ASSERT_TRUE(hold.held());
  // Written by the releasing thread and read only after join(), which makes the access ordered
  // without a lock.
  std::chrono::steady_clock::time_point released;
  std::thread releaser([&] {
    std::this_thread::sleep_for(1500ms);
    hold.release();
    // Stamped after the release, so a failed attempt that started later than this would mean the
    // file was still refused once free.
    released = std::chrono::steady_clock::now();
  });
  TimedOps ops(install, install / kNames[1]);
  ASSERT_TRUE(lock_for_update(ops));
  // Allows up to 39 pauses of 100 ms, 3.9 seconds, which leaves room for the hold of 1.5 seconds.
  const auto result = replace_files(pairs(), ops, RetryPolicy{40, 100ms});
  ops.drop_update_lock();
  releaser.join();

  ASSERT_TRUE(result) << result.error().display();
  for (const auto& name : kNames) EXPECT_EQ(read_file(install / name), "new " + name);
  // Makes sure the hold was really met several times. With a single attempt the loop below would
  // check nothing.
  ASSERT_GE(ops.attempts.size(), 3u);
  for (std::size_t i = 0; i + 1 < ops.attempts.size(); ++i) {
    // 32 is the Windows sharing violation code.
    EXPECT_EQ(ops.attempts[i].error, 32) << "attempt " << i;
    EXPECT_LT(ops.attempts[i].started, released) << "attempt " << i;
  }
  EXPECT_EQ(ops.attempts.back().error, std::nullopt);
}

TEST_F(HeldReplaceTest, ADestinationHeldThroughoutFailsWithTheSharingViolation) {
  quill::testing::HeldFile hold(install / kNames[1]);
  ASSERT_TRUE(hold.held());
  // Metadata can still be read while the file is held, so the failure below comes from the rename
  // and not from this earlier check.
  const auto info = os::metadata(install / kNames[1]);  // what the swaps check first
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(info->type, os::FileType::Regular);
  FileOps ops(install);
  ASSERT_TRUE(lock_for_update(ops));
  const auto result = replace_files(pairs(), ops, RetryPolicy{40, 5ms});
  ops.drop_update_lock();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), 32);
  EXPECT_EQ(result.error().kind(), os::ErrorKind::Other);
  // The held file has to be freed before its content can be read back.
  hold.release();
  for (const auto& name : kNames) EXPECT_EQ(read_file(install / name), "old " + name);
  EXPECT_FALSE(std::filesystem::exists(install / (kNames[0] + ".old")));
}

// Body of the child process: the test program starts a copy of itself with this role. It reports
// that it is running and then blocks until its input is closed.
QUILL_TEST_ROLE(wait_for_input) {
  // std::endl flushes the line, which the parent waits for. Left in the buffer, it would keep the
  // parent waiting.
  std::cout << "running" << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

// A leftover still running (a host kept alive by a browser) can be neither deleted nor
// renamed over: the next update sets the destination aside under another name.
TEST_F(HeldReplaceTest, ARunningProgramSetAsideNeverBlocksALaterUpdate) {
  const path program = install / "tool.exe";
  // A real executable is needed, because Windows refuses to delete the image of a running program
  // yet allows renaming it.
  std::filesystem::copy_file(quill::testing::self_program(), program);
  write_file(release / "tool.exe", "new tool");
  auto child = os::Child::start(program, quill::testing::role_args("wait_for_input"));
  ASSERT_TRUE(child);
  // Waits until the child is really running, so that its image is in use before the update starts.
  ASSERT_EQ(child->read_stdout_line(), std::optional<std::string>("running"));

  const auto result = replace_file(release / "tool.exe", program);
  EXPECT_TRUE(result) << result.error().display();
  EXPECT_EQ(read_file(program), "new tool");
  ASSERT_TRUE(std::filesystem::exists(install / "tool.exe.old"));
  // Checks the condition the rest depends on: if the leftover could be deleted, the second update
  // would meet no obstacle.
  ASSERT_FALSE(os::remove_file(install / "tool.exe.old")) << "the running image must be held";

  write_file(release / "tool.exe", "newer tool");
  FileOps ops(install);
  ASSERT_TRUE(lock_for_update(ops));
  const auto again = replace_files({{release / "tool.exe", program}}, ops, RetryPolicy{3, 10ms});
  ops.drop_update_lock();
  EXPECT_TRUE(again) << again.error().display();
  EXPECT_EQ(read_file(program), "newer tool");
  EXPECT_TRUE(std::filesystem::exists(install / "tool.exe.old"));
  // The second update's own set-aside file is held by nobody, so it must be gone after the commit
  // while the running .old stays.
  EXPECT_FALSE(std::filesystem::exists(install / "tool.exe.old-1"));
  EXPECT_FALSE(std::filesystem::exists(install / "tool.exe.new"));

  (void)child->finish();
  write_file(release / "tool.exe", "newest tool");
  ASSERT_TRUE(replace_file(release / "tool.exe", program));
  EXPECT_EQ(read_file(program), "newest tool");
  // With the child finished, the third update clears the leftover of the first. A .old file that
  // belongs to no journal is kept instead, as the cases above show.
  EXPECT_FALSE(std::filesystem::exists(install / "tool.exe.old"));
}

}  // namespace

namespace {

// The last attempt to set aside the held third file also starts a second process holding the
// second file's new copy for two seconds, just as the rollback must move it back.
class HoldDuringRollbackOps : public FileOps {
 public:
  HoldDuringRollbackOps(const path& folder, path held_throughout, path held_later, int attempts)
      : FileOps(folder),
        held_throughout_(std::move(held_throughout)),
        held_later_(std::move(held_later)),
        attempts_(attempts) {}
  // The thread uses this object and its hold, so it must end before the members are destroyed.
  // Destroying a thread that is still joinable would also end the program.
  ~HoldDuringRollbackOps() override {
    if (releaser_.joinable()) releaser_.join();
  }
  std::vector<int> put_back_errors;  // of each attempt to move the held copy

  os::Status rename_no_replace(const path& from, const path& to) override {
    // The counter rises only for moves of the file held throughout, and the equality holds once,
    // on the final attempt. By then the second file has its new copy in place.
    if (folder() / from == held_throughout_ && ++attempts_seen_ == attempts_) {
      hold_ = std::make_unique<quill::testing::HeldFile>(held_later_);
      EXPECT_TRUE(hold_->held());
      releaser_ = std::thread([this] {
        std::this_thread::sleep_for(2s);
        hold_->release();
      });
    }
    auto renamed = FileOps::rename_no_replace(from, to);
    // The hold does not exist yet when the second file is first set aside, so that earlier move is
    // not recorded. What remains are the rollback's attempts, with 0 for success.
    if (hold_ && folder() / from == held_later_)
      put_back_errors.push_back(renamed ? 0 : *renamed.error().code());
    return renamed;
  }

 private:
  path held_throughout_, held_later_;
  int attempts_;
  int attempts_seen_ = 0;
  std::unique_ptr<quill::testing::HeldFile> hold_;
  std::thread releaser_;
};

TEST_F(HeldReplaceTest, ARollbackWaitsOutAHeldFileAndRestoresEveryFile) {
  quill::testing::HeldFile hold(install / kNames[2]);
  ASSERT_TRUE(hold.held());
  // The same attempt count goes to the ops below, whose trigger fires on the last attempt. The 39
  // pauses of 100 ms, 3.9 seconds, outlast the hold of two seconds during the rollback.
  const RetryPolicy retry{40, 100ms};
  HoldDuringRollbackOps ops(install, install / kNames[2], install / kNames[1], retry.attempts);
  ASSERT_TRUE(lock_for_update(ops));

  const auto result = replace_files(pairs(), ops, retry);
  ops.drop_update_lock();
  // The listing below reads each file, so the third one must be free by then.
  hold.release();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), 32);
  // At least two attempts are needed to show both the refusal at the front and the success at the
  // back.
  ASSERT_GE(ops.put_back_errors.size(), 2u);
  EXPECT_EQ(ops.put_back_errors.front(), 32) << "the put-back met the held file";
  EXPECT_EQ(ops.put_back_errors.back(), 0);
  std::vector<std::string> expected;
  for (const auto& name : kNames) expected.push_back(name + "=old " + name);
  // Sorted the same way as install_listing(), since kNames is not in alphabetical order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(install_listing(), expected) << "every file back, nothing left over";
}

}  // namespace
