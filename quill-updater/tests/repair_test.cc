// Mending what an interrupted swap left: only from its journal, only the names it lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "bundle/version_stamp.h"
#include "os/platform.h"
#include "os/text.h"
#include "swap/follow_ups.h"
#include "swap/swap_appimage.h"
#include "swap/swap_tree.h"
#include "testing/support.h"
#include "transaction/journal.h"
#include "transaction/repair.h"
#include "transaction/replace_files.h"
#include "transaction/update_lock.h"

namespace {

using namespace quill::updater;
using quill::testing::read_file;
using quill::testing::write_file;
using std::filesystem::path;
using Files = std::map<std::string, std::string>;  // name -> content

class RepairTest : public quill::testing::ScratchTest {
 protected:
  path install = scratch / "install";

  Files files() const {
    Files found;
    for (const auto& entry : std::filesystem::directory_iterator(install)) {
      found[os::display_text(entry.path().filename())] = read_file(entry.path());
    }
    return found;
  }
  void reset(const Files& before) {
    std::filesystem::remove_all(install);
    std::filesystem::create_directories(install);
    for (const auto& [name, content] : before) write_file(install / name, content);
  }
  // The journal as the run wrote it before its first rename: each staged copy (the file with
  // new content, at its staged name or already placed) named by its identity.
  Journal with_copies_named(Journal journal) const {
    for (auto& pair : journal.pairs) {
      for (const auto& name : {pair.staged, pair.destination}) {
        const auto info = os::symlink_metadata(install / name);
        if (info && read_file(install / name).starts_with("new")) {
          pair.made = identity_of(*info);
          break;
        }
      }
    }
    return journal;
  }
};

// The user's own files named like the transaction's: never touched, journal or not.
const Files kUsers = {{"quill.exe.old", "my notes"}, {"lib.dll.new", "mine"}, {"README.old", "x"}};

Files with_users(Files files) {
  files.insert(kUsers.begin(), kUsers.end());
  return files;
}

TEST_F(RepairTest, ActsOnlyOnTheNamesItsJournalLists) {
  const Journal ready{false,
                      {{"quill.exe", "quill.exe.new-1", "quill.exe.old-1"},
                       {"lib.dll", "lib.dll.new-1", "lib.dll.old"}},
                      {},
                      {}};
  Journal committed = ready;
  committed.committed = true;
  const struct Case {
    const char* what;
    std::optional<Journal> journal;
    bool copies_named;  // the run got as far as its first rename
    Files before;
    Files after;
    std::vector<std::string> notes;
  } cases[] = {
      {"no journal: names alone prove nothing",
       std::nullopt,
       false,
       {{"lib.dll.old", "old lib"}, {"quill.exe.new-1", "new"}},
       {{"lib.dll.old", "old lib"}, {"quill.exe.new-1", "new"}},
       {}},
      {"ended while staging",
       ready,
       false,
       {{"quill.exe", "old q"}, {"lib.dll", "old lib"}, {"quill.exe.new-1", "ne"}},
       {{"quill.exe", "old q"}, {"lib.dll", "old lib"}},
       {"unfinished quill.exe.new-1 deleted"}},
      {"ended between a file's two renames",
       ready,
       true,
       {{"quill.exe.old-1", "old q"},
        {"quill.exe.new-1", "new q"},
        {"lib.dll", "old lib"},
        {"lib.dll.new-1", "new lib"}},
       {{"quill.exe", "old q"}, {"lib.dll", "old lib"}},
       {"unfinished lib.dll.new-1 deleted", "quill.exe put back from quill.exe.old-1",
        "unfinished quill.exe.new-1 deleted"}},
      {"ended before the commit: new files in place go back",
       ready,
       true,
       {{"quill.exe", "new q"},
        {"quill.exe.old-1", "old q"},
        {"lib.dll", "new lib"},
        {"lib.dll.old", "old lib"}},
       {{"quill.exe", "old q"}, {"lib.dll", "old lib"}},
       {"lib.dll put back from lib.dll.old", "unfinished lib.dll.new-1 deleted",
        "quill.exe put back from quill.exe.old-1", "unfinished quill.exe.new-1 deleted"}},
      {"ended after the commit: set-aside files go",
       committed,
       true,
       {{"quill.exe", "new q"}, {"quill.exe.old-1", "old q"}, {"lib.dll", "new lib"}},
       {{"quill.exe", "new q"}, {"lib.dll", "new lib"}},
       {"leftover quill.exe.old-1 deleted"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset(with_users(c.before));
    if (c.journal) {
      write_file(journal_path(install),
                 journal_text(c.copies_named ? with_copies_named(*c.journal) : *c.journal));
    }

    const auto report = repair_interrupted_swap(install);

    EXPECT_TRUE(report.outcome) << report.outcome.error().display();
    EXPECT_EQ(report.notes, c.notes);
    EXPECT_EQ(files(), with_users(c.after));
  }
}

TEST_F(RepairTest, AFileInTheJournalsPlaceThatIsNoJournalIsLeftAlone) {
  const std::string cases[] = {
      "my own notes\n",
      // a name outside the folder
      "quill-updater swap journal 1\npair ../quill.exe quill.exe.new quill.exe.old\nready\nend\n",
      // names the system would cut short or read as folders: "quill.exe" and more
      "quill-updater swap journal 1\nleftover quill.exe%00.old\ncommitted\nend\n",
      "quill-updater swap journal 1\nleftover sub%2Fquill.exe\ncommitted\nend\n",
      "quill-updater swap journal 1\nleftover sub%5Cquill.exe\ncommitted\nend\n",
      "quill-updater swap journal 1\nleftover ..\ncommitted\nend\n",
      "quill-updater swap journal 1\nleftover %2E%2E\ncommitted\nend\n",
      "quill-updater swap journal 1\npair quill.exe quill.exe%01 quill.exe.old\nready\nend\n",
      // written half
      "quill-updater swap journal 1\npair quill.exe quill.exe.new quill.exe.old\nready\n",
      // a copy's identity for a pair it does not have, or not as numbers, or in a journal of
      // the version that named none
      "quill-updater swap journal 2\npair quill.exe quill.exe.new quill.exe.old\n"
      "made quill.exe.old 1 2\nready\nend\n",
      "quill-updater swap journal 2\npair quill.exe quill.exe.new quill.exe.old\n"
      "made quill.exe.new 1 -2\nready\nend\n",
      "quill-updater swap journal 1\npair quill.exe quill.exe.new quill.exe.old\n"
      "made quill.exe.new 1 2\nready\nend\n",
  };
  for (const auto& text : cases) {
    reset({{"quill.exe", "q"}, {"quill.exe.old", "old"}, {"quill.exe.new", "new"}});
    write_file(journal_path(install), text);
    const auto report = repair_interrupted_swap(install);
    ASSERT_FALSE(report.outcome) << text;
    EXPECT_EQ(report.outcome.error().kind(), os::ErrorKind::InvalidData);
    EXPECT_EQ(files(), (Files{{"quill.exe", "q"},
                              {"quill.exe.old", "old"},
                              {"quill.exe.new", "new"},
                              {".quill-swap-journal", text}}));
  }
}

// A run ended once its journal was in place, before any staged copy existed; then a file
// took the set-aside name: a second name of another program file, or a copy of one. The
// installed file stays where it is, and so does the planted one, which the repair names.
// A journal of the earlier version, which names no copy, is mended as safely.
TEST_F(RepairTest, AFilePlantedAtASetAsideNameNeverTakesTheInstalledFilesPlace) {
  for (const bool earlier_version : {false, true}) {
    for (const bool hard_link : {true, false}) {
      SCOPED_TRACE(std::string(earlier_version ? "earlier version's journal, " : "") +
                   (hard_link ? "a hard link" : "a copy"));
      reset({{"quill", "old quill"}, {"quill-host", "old host"}});
      if (hard_link) {
        std::filesystem::create_hard_link(install / "quill-host", install / "quill.old");
      } else {
        write_file(install / "quill.old", "old host");
      }
      Journal journal{false, {{"quill", "quill.new", "quill.old"}}, {}, {}};
      journal.legacy = earlier_version;
      write_file(journal_path(install), journal_text(journal));

      const auto report = repair_interrupted_swap(install);

      EXPECT_TRUE(report.outcome) << report.outcome.error().display();
      EXPECT_EQ(report.notes, std::vector<std::string>{
                                  "quill.old is not a file this update set aside; left alone"});
      EXPECT_EQ(
          files(),
          (Files{{"quill", "old quill"}, {"quill-host", "old host"}, {"quill.old", "old host"}}));
      if (hard_link) {
        EXPECT_TRUE(same_file(os::symlink_metadata(install / "quill-host"),
                              os::symlink_metadata(install / "quill.old")));
      }
    }
  }
}

// An earlier version's journal names no copy. Wherever a kill left its swap, the install ends
// with every file old or every file new; what it cannot tell is left as it stands, and said.
TEST_F(RepairTest, AnEarlierVersionsJournalNeverLeavesNewFilesBesideOldOnes) {
  const std::string journal =
      "quill-updater swap journal 1\npair quill quill.new quill.old\npair lib lib.new lib.old\n"
      "ready\nend\n";
  const std::string unknown =
      "an update stopped part way under an earlier version, whose journal cannot show which "
      "files it made: quill and quill.old left where they stand, and nothing else was changed";
  const std::vector<std::string> forward = {
      "lib put in place from lib.new", "lib.old is not a file this update set aside; left alone",
      "quill.old is not a file this update set aside; left alone"};
  const struct Case {
    const char* what;
    Files before;
    Files after;  // absent: as before, the journal kept and the repair failed
    std::vector<std::string> notes;
  } cases[] = {
      {"before any rename",
       {{"quill", "old q"}, {"quill.new", "new q"}, {"lib", "old lib"}, {"lib.new", "new lib"}},
       {{"quill", "old q"}, {"lib", "old lib"}},
       {"unfinished lib.new deleted", "unfinished quill.new deleted"}},
      {"quill set aside",
       {{"quill.old", "old q"}, {"quill.new", "new q"}, {"lib", "old lib"}, {"lib.new", "new lib"}},
       {{"quill", "old q"}, {"lib", "old lib"}},
       {"unfinished lib.new deleted", "quill put back from quill.old",
        "unfinished quill.new deleted"}},
      // What cannot be undone is finished forward from the copies, deleting nothing.
      {"quill placed, lib not yet set aside",
       {{"quill", "new q"}, {"quill.old", "old q"}, {"lib", "old lib"}, {"lib.new", "new lib"}},
       {{"quill", "new q"}, {"quill.old", "old q"}, {"lib", "new lib"}, {"lib.old", "old lib"}},
       forward},
      {"quill placed, lib only set aside",
       {{"quill", "new q"}, {"quill.old", "old q"}, {"lib.old", "old lib"}, {"lib.new", "new lib"}},
       {{"quill", "new q"}, {"quill.old", "old q"}, {"lib", "new lib"}, {"lib.old", "old lib"}},
       forward},
      {"quill placed, lib set aside and its copy gone",
       {{"quill", "new q"}, {"quill.old", "old q"}, {"lib.old", "old lib"}},
       {},
       {}},
      {"both placed, not yet committed",
       {{"quill", "new q"}, {"quill.old", "old q"}, {"lib", "new lib"}, {"lib.old", "old lib"}},
       {{"quill", "new q"}, {"quill.old", "old q"}, {"lib", "new lib"}, {"lib.old", "old lib"}},
       {"lib.old is not a file this update set aside; left alone",
        "quill.old is not a file this update set aside; left alone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset(c.before);
    write_file(journal_path(install), journal);

    const auto report = repair_interrupted_swap(install);

    EXPECT_EQ(report.notes, c.notes);
    Files after = files();
    EXPECT_EQ(after.erase(".quill-swap-journal") == 1, c.after.empty());
    EXPECT_EQ(after, c.after.empty() ? c.before : c.after);
    if (c.after.empty()) {
      ASSERT_FALSE(report.outcome);
      EXPECT_EQ(report.outcome.error().display(), unknown);
    } else {
      EXPECT_TRUE(report.outcome) << report.outcome.error().display();
      EXPECT_EQ(after["quill"].substr(0, 3), after["lib"].substr(0, 3)) << "a mixed install";
    }
  }
}

// Once the copies are named, a file standing at a name of the pair that is not the one this
// run made or set aside stays where it is, and the repair names it.
TEST_F(RepairTest, OnlyTheCopyTheJournalNamesIsTakenOffTheDestinationOrDeleted) {
  const Journal ready{false, {{"quill", "quill.new", "quill.old"}}, {}, {}};
  const struct Case {
    const char* what;
    Files before;
    Files after;
    std::vector<std::string> notes;
  } cases[] = {
      {"ended after the placement; the destination then replaced by another file",
       {{"quill", "another"}, {"quill.old", "old quill"}},
       {{"quill", "another"}, {"quill.old", "old quill"}},
       {"quill.old is not a file this update set aside; left alone"}},
      {"ended before the set-aside; another file at the staged name since",
       {{"quill", "old quill"}, {"quill.new", "another"}},
       {{"quill", "old quill"}, {"quill.new", "another"}},
       {"quill.new is not the copy this update made; left alone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset({{"quill.new", "new quill"}});
    const Journal named = with_copies_named(ready);
    ASSERT_TRUE(named.pairs[0].made);
    // The named copy kept outside, so that no file made since can take its identity.
    std::filesystem::rename(install / "quill.new", scratch / "named copy");
    reset(c.before);
    write_file(journal_path(install), journal_text(named));

    const auto report = repair_interrupted_swap(install);

    EXPECT_TRUE(report.outcome) << report.outcome.error().display();
    EXPECT_EQ(report.notes, c.notes);
    EXPECT_EQ(files(), c.after);
  }
}

// A folder as a volume without file identities shows it (index 0 for every file: some network
// and FAT volumes).
class NoIdentityOps : public FileOps {
 public:
  using FileOps::FileOps;
  os::Result<os::FileInfo> symlink_metadata(const path& file) override {
    return without_index(FileOps::symlink_metadata(file));
  }
  os::Result<os::FileInfo> metadata(const path& file) override {
    return without_index(FileOps::metadata(file));
  }

 private:
  static os::Result<os::FileInfo> without_index(os::Result<os::FileInfo> info) {
    if (info) info->index = 0;
    return info;
  }
};

// There no file can be told from another by its identity: a swap renames nothing (it could not
// be mended), and a repair takes nothing for a file of its own, least of all the only old copy.
TEST_F(RepairTest, OnAVolumeWithoutFileIdentitiesNothingIsTakenForTheRunsOwn) {
  reset({{"quill", "old quill"}, {"lib", "old lib"}});
  write_file(scratch / "quill", "new quill");
  write_file(scratch / "lib", "new lib");
  {
    NoIdentityOps ops(install);
    ASSERT_TRUE(lock_for_update(ops));
    const auto swapped = replace_files(
        {{scratch / "quill", install / "quill"}, {scratch / "lib", install / "lib"}}, ops, {});
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().display(),
              "the install's volume gives its files no identity (quill.new), so an interrupted "
              "update could not be told from files of your own");
  }
  EXPECT_EQ(files(), (Files{{"quill", "old quill"}, {"lib", "old lib"}}));

  // A journal written where identities were given, ended after quill was placed, mended where
  // none are: the two names of quill are not one file, and its old copy stays.
  reset({{"quill.new", "new quill"}, {"lib.new", "new lib"}, {"lib", "old lib"}});
  const Journal ready{
      false, {{"quill", "quill.new", "quill.old"}, {"lib", "lib.new", "lib.old"}}, {}, {}};
  const Journal named = with_copies_named(ready);
  std::filesystem::rename(install / "quill.new", install / "quill");
  write_file(install / "quill.old", "old quill");
  write_file(journal_path(install), journal_text(named));
  NoIdentityOps ops(install);
  ASSERT_TRUE(lock_for_update(ops));
  const auto report = repair_interrupted_swap(ops, {});
  EXPECT_EQ(read_file(install / "quill.old"), "old quill") << "the only old copy was deleted";
  EXPECT_EQ(read_file(install / "lib"), "old lib");
  EXPECT_EQ(read_file(install / "quill"), "new quill");
  EXPECT_NE(std::find(report.notes.begin(), report.notes.end(),
                      "quill.old is not a file this update set aside; left alone"),
            report.notes.end());
}

// After the commit only the installed file, by the identity the journal wrote down, is deleted
// from its set-aside name; the record's staged copy, before it, only by its own.
TEST_F(RepairTest, SetAsideFilesAndTheStagedRecordAreTakenOnlyByTheirIdentity) {
  const path user_file = scratch / "user's file";
  write_file(user_file, "my own");
  const struct Case {
    const char* what;
    bool committed;
    const char* name;     // where the user's file stands since the run ended
    const char* planted;  // "copy", "hard link", "symbolic link" or "folder"; none: the run's own
    std::vector<std::string> notes;
  } cases[] = {
      {"the installed file set aside", true, "quill.old", nullptr, {"leftover quill.old deleted"}},
      {"a copy at the set-aside name",
       true,
       "quill.old",
       "copy",
       {"quill.old is not a file this update set aside; left alone"}},
      {"the staged record",
       false,
       ".quill-release-time.new",
       nullptr,
       {"unfinished .quill-release-time.new deleted"}},
      {"a copy at the record's staged name",
       false,
       ".quill-release-time.new",
       "copy",
       {".quill-release-time.new is not the record this update staged; left alone"}},
      {"a hard link there",
       false,
       ".quill-release-time.new",
       "hard link",
       {".quill-release-time.new is not the record this update staged; left alone"}},
      {"a symbolic link there",
       false,
       ".quill-release-time.new",
       "symbolic link",
       {".quill-release-time.new is not the record this update staged; left alone"}},
      {"a folder there",
       false,
       ".quill-release-time.new",
       "folder",
       {".quill-release-time.new is not the record this update staged; left alone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Wine makes no symbolic links a test could plant.
    if (c.planted && std::string_view(c.planted) == "symbolic link" &&
        os::platform() == os::Platform::Windows) {
      continue;
    }
    reset({{"quill", c.committed ? "new quill" : "old quill"},
           {"quill.old", "old quill"},
           {".quill-release-time.new", "the new record"}});
    Journal journal{c.committed, {{"quill", "quill.new", "quill.old"}}, {}, {}};
    journal.pairs[0].kept = identity_of(os::symlink_metadata(install / "quill.old").value());
    journal.record = path(".quill-release-time.new");
    journal.record_made =
        identity_of(os::symlink_metadata(install / ".quill-release-time.new").value());
    if (!c.committed) std::filesystem::remove(install / "quill.old");
    if (c.planted) {
      // The run's file kept outside, so that none made since takes its identity.
      std::filesystem::rename(install / c.name, scratch / (std::string("run's ") + c.name));
      const std::string planted = c.planted;
      if (planted == "copy") std::filesystem::copy_file(user_file, install / c.name);
      if (planted == "hard link") std::filesystem::create_hard_link(user_file, install / c.name);
      if (planted == "symbolic link") std::filesystem::create_symlink(user_file, install / c.name);
      if (planted == "folder") std::filesystem::create_directory(install / c.name);
    }
    write_file(journal_path(install), journal_text(journal));

    const auto report = repair_interrupted_swap(install);

    EXPECT_TRUE(report.outcome) << report.outcome.error().display();
    EXPECT_EQ(report.notes, c.notes);
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(install / c.name)),
              c.planted != nullptr);
    EXPECT_EQ(read_file(user_file), "my own");
  }
}

TEST(JournalText, NamesSurviveTheRoundTrip) {
  Journal journal{
      true,
      {{"a b%c", "a b%c.new", "a b%c.old"}, {os::path_from_arg("\xC3\xA9t\xC3\xA9"), "n", "o"}},
      {"quill.exe.old-3"},
      {true, " v2.0 %+beta\n"}};
  journal.pairs[0].made = FileIdentity{18446744073709551615u, 7};
  const auto parsed = parse_journal(journal_text(journal));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->committed);
  EXPECT_FALSE(parsed->legacy);
  EXPECT_EQ(parsed->pairs[0].made, journal.pairs[0].made);
  EXPECT_EQ(parsed->pairs[1].made, std::nullopt);
  ASSERT_EQ(parsed->pairs.size(), 2u);
  EXPECT_EQ(parsed->pairs[0].destination, "a b%c");
  EXPECT_EQ(parsed->pairs[1].destination, os::path_from_arg("\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(parsed->pairs[1].aside, "o");
  EXPECT_EQ(parsed->leftovers, std::vector<path>{"quill.exe.old-3"});
  EXPECT_EQ(parsed->then, journal.then);
}

// What a run ended after its commit left undone, its journal lists; the next run does it and
// says so as the swap would have.
TEST_F(RepairTest, StepsListedAfterTheCommitAreFinishedByTheNextRun) {
  const path contents = scratch / "Quill.app" / "Contents";
  install = contents / "MacOS";
  const auto plist = [](const char* version) {
    return std::string("<plist><dict><key>CFBundleVersion</key><string>") + version +
           "</string></dict></plist>";
  };
  const FollowUps both{true, "2.0"};
  const FollowUps stamp_only{false, "2.0"};
  // The next run's repair, with the bundle's Contents for the stamp.
  const auto mend_with_bundle = [&] {
    FileOps ops(install);
    FileOps bundle(contents);
    EXPECT_TRUE(lock_for_update(ops, &bundle));
    auto report = mend_interrupted_swap(ops, &bundle, RetryPolicy{});
    ops.drop_update_lock();
    bundle.drop_update_lock();
    return report;
  };
  const struct Case {
    const char* what;
    Journal journal;
    Files before;
    std::vector<std::string> notes;
  } cases[] = {
      {"ended before the set-aside files went",
       {true, {{"quill.exe", "quill.exe.new", "quill.exe.old"}}, {}, both},
       {{"quill.exe", "new"}, {"quill.exe.old", "old"}, {"qil.exe", "old"}},
       {"leftover quill.exe.old deleted", "qil.exe refreshed", "Info.plist -> 2.0"}},
      {"ended before the refresh",
       {true, {}, {}, both},
       {{"quill.exe", "new"}, {"qil.exe", "old"}},
       {"qil.exe refreshed", "Info.plist -> 2.0"}},
      {"ended in the refresh, before its commit",
       {false, {{"qil.exe", "qil.exe.new", "qil.exe.old"}}, {}, both},
       {{"quill.exe", "new"}, {"qil.exe.old", "old"}, {"qil.exe.new", "new"}},
       {"qil.exe put back from qil.exe.old", "unfinished qil.exe.new deleted", "qil.exe refreshed",
        "Info.plist -> 2.0"}},
      {"ended before the stamp",
       {true, {}, {}, stamp_only},
       {{"quill.exe", "new"}, {"qil.exe", "new"}},
       {"Info.plist -> 2.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset(c.before);
    write_file(contents / "Info.plist", plist("1.0"));
    write_file(journal_path(install), journal_text(with_copies_named(c.journal)));
    const auto report = mend_with_bundle();
    EXPECT_TRUE(report.outcome) << report.outcome.error().display();
    EXPECT_EQ(report.notes, c.notes);
    EXPECT_EQ(files(), (Files{{"quill.exe", "new"}, {"qil.exe", "new"}}));
    EXPECT_EQ(read_file(contents / "Info.plist"), plist("2.0"));
  }

  // The stamp's temporary name in a journal can only be its own (Info.plist.new, -N): one that
  // names another file of the bundle leaves that file alone.
  for (const char* named : {"README", "Info.plist", "Info.plist.new-x", "Info.plist.new-"}) {
    SCOPED_TRACE(named);
    reset({{"quill.exe", "new"}, {"qil.exe", "new"}});
    write_file(contents / "Info.plist", plist("1.0"));
    if (std::string_view(named) != "Info.plist") write_file(contents / named, "mine");
    FollowUps then = stamp_only;
    then.stamp_temp = path(named);
    write_file(journal_path(install), journal_text(Journal{true, {}, {}, then}));
    const auto report = mend_with_bundle();
    EXPECT_TRUE(report.outcome) << report.outcome.error().display();
    EXPECT_EQ(read_file(contents / "Info.plist"), plist("2.0"));
    if (std::string_view(named) != "Info.plist") {
      EXPECT_EQ(read_file(contents / named), "mine");
    }
  }
}

// A set-aside file that cannot be renamed back is a failure, not a success with a file missing;
// the journal stays for the next run.
class UnrenamableOps : public FileOps {
 public:
  using FileOps::FileOps;
  int renames = 0;
  os::Status rename_no_replace(const path&, const path&) override {
    ++renames;
    return std::unexpected(os::IoError::custom(os::ErrorKind::PermissionDenied, "denied"));
  }
  void pause(std::chrono::milliseconds) override {}
};

TEST_F(RepairTest, AFileThatCannotBePutBackFailsTheRepairAndKeepsTheJournal) {
  // Ended between the two renames, its copy named (and since gone).
  const std::string journal = journal_text(
      {false, {{"quill.exe", "quill.exe.new", "quill.exe.old", FileIdentity{1, 1}}}, {}, {}});
  reset({{"quill.exe.old", "old"}, {".quill-swap-journal", journal}});
  UnrenamableOps ops(install);
  ASSERT_TRUE(lock_for_update(ops));
  const auto report = repair_interrupted_swap(ops, RetryPolicy{3, {}});
  ops.drop_update_lock();
  ASSERT_FALSE(report.outcome);
  EXPECT_EQ(report.outcome.error().kind(), os::ErrorKind::PermissionDenied);
  EXPECT_NE(report.outcome.error().display().find("quill.exe"), std::string::npos);
  EXPECT_EQ(ops.renames, 3);
  EXPECT_EQ(files(), (Files{{"quill.exe.old", "old"}, {".quill-swap-journal", journal}}));

  const auto rerun = repair_interrupted_swap(install);
  EXPECT_TRUE(rerun.outcome);
  EXPECT_EQ(files(), (Files{{"quill.exe", "old"}}));
}

// Every way into the transaction, the repair, the journal and the stamp needs the update lock:
// a caller that did not take it is refused before anything is read or changed.
TEST_F(RepairTest, NothingIsChangedWithoutTheUpdateLock) {
  const std::string journal = journal_text(
      {false, {{"quill.exe", "quill.exe.new", "quill.exe.old", FileIdentity{1, 1}}}, {}, {}});
  const Files before{{"quill.exe.old", "old"}, {".quill-swap-journal", journal}};
  const path release = scratch / "release";
  std::filesystem::create_directories(release);
  write_file(release / "quill.exe", "new");
  const auto refused = [&](const os::IoError& error) {
    return error.display() == "no update lock held on " + os::display_text(install);
  };
  const std::vector<std::pair<std::string, std::function<bool(FileOps&)>>> ways_in = {
      {"replace_files",
       [&](FileOps& ops) {
         const auto done =
             replace_files({{release / "quill.exe", install / "quill.exe"}}, ops, RetryPolicy{});
         return !done && refused(done.error());
       }},
      {"repair",
       [&](FileOps& ops) {
         const auto report = repair_interrupted_swap(ops, RetryPolicy{});
         return !report.outcome && refused(report.outcome.error());
       }},
      {"journal",
       [&](FileOps& ops) {
         const auto written = write_journal(Journal{}, ops);
         return !written && refused(written.error());
       }},
      {"swap_tree",
       [&](FileOps&) {
         InstallFolders folders{std::make_unique<FileOps>(install), nullptr};
         const auto swapped = swap_tree(release, install, std::nullopt, folders, RetryPolicy{});
         return !swapped && refused(swapped.error());
       }},
      {"swap_appimage",
       [&](FileOps& ops) {
         const auto swapped =
             swap_appimage(release / "quill.exe", install / "quill.exe", ops, RetryPolicy{});
         return !swapped && refused(swapped.error());
       }},
      {"stamp",
       [&](FileOps& ops) {
         const auto stamped = stamp_bundle_version(ops, "2.0", "Info.plist.new");
         return !stamped && refused(stamped.error());
       }},
  };
  for (const auto& [way, try_it] : ways_in) {
    reset(before);
    FileOps ops(install);
    EXPECT_TRUE(try_it(ops)) << way;
    EXPECT_EQ(files(), before) << way;
  }
}

}  // namespace
