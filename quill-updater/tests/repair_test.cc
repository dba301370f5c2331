// Mending what an interrupted swap left: only from its journal, only the names it lists.

#include <gtest/gtest.h>

#include <map>

#include "follow_ups.h"
#include "journal.h"
#include "os/text.h"
#include "repair.h"
#include "testing/support.h"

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
    Files before;
    Files after;
    std::vector<std::string> notes;
  } cases[] = {
      {"no journal: names alone prove nothing",
       std::nullopt,
       {{"lib.dll.old", "old lib"}, {"quill.exe.new-1", "new"}},
       {{"lib.dll.old", "old lib"}, {"quill.exe.new-1", "new"}},
       {}},
      {"ended while staging",
       ready,
       {{"quill.exe", "old q"}, {"lib.dll", "old lib"}, {"quill.exe.new-1", "ne"}},
       {{"quill.exe", "old q"}, {"lib.dll", "old lib"}},
       {"unfinished quill.exe.new-1 deleted"}},
      {"ended between a file's two renames",
       ready,
       {{"quill.exe.old-1", "old q"},
        {"quill.exe.new-1", "new q"},
        {"lib.dll", "old lib"},
        {"lib.dll.new-1", "new lib"}},
       {{"quill.exe", "old q"}, {"lib.dll", "old lib"}},
       {"unfinished lib.dll.new-1 deleted", "quill.exe put back from quill.exe.old-1",
        "unfinished quill.exe.new-1 deleted"}},
      {"ended before the commit: new files in place go back",
       ready,
       {{"quill.exe", "new q"},
        {"quill.exe.old-1", "old q"},
        {"lib.dll", "new lib"},
        {"lib.dll.old", "old lib"}},
       {{"quill.exe", "old q"}, {"lib.dll", "old lib"}},
       {"lib.dll put back from lib.dll.old", "unfinished lib.dll.new-1 deleted",
        "quill.exe put back from quill.exe.old-1", "unfinished quill.exe.new-1 deleted"}},
      {"ended after the commit: set-aside files go",
       committed,
       {{"quill.exe", "new q"}, {"quill.exe.old-1", "old q"}, {"lib.dll", "new lib"}},
       {{"quill.exe", "new q"}, {"lib.dll", "new lib"}},
       {"leftover quill.exe.old-1 deleted"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset(with_users(c.before));
    if (c.journal) write_file(journal_path(install), journal_text(*c.journal));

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

TEST(JournalText, NamesSurviveTheRoundTrip) {
  const Journal journal{
      true,
      {{"a b%c", "a b%c.new", "a b%c.old"}, {os::path_from_arg("\xC3\xA9t\xC3\xA9"), "n", "o"}},
      {"quill.exe.old-3"},
      {true, " v2.0 %+beta\n"}};
  const auto parsed = parse_journal(journal_text(journal));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->committed);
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
       {{"quill.exe", "new"}, {"qil.exe.old", "old"}, {"qil.exe.new", "ne"}},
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
    write_file(journal_path(install), journal_text(c.journal));
    FileOps ops(install);
    FileOps bundle(contents);

    const auto report = mend_interrupted_swap(ops, &bundle, RetryPolicy{});

    EXPECT_TRUE(report.outcome) << report.outcome.error().display();
    EXPECT_EQ(report.notes, c.notes);
    EXPECT_EQ(files(), (Files{{"quill.exe", "new"}, {"qil.exe", "new"}}));
    EXPECT_EQ(read_file(contents / "Info.plist"), plist("2.0"));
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
  const std::string journal =
      journal_text({false, {{"quill.exe", "quill.exe.new", "quill.exe.old"}}, {}, {}});
  reset({{"quill.exe.old", "old"}, {".quill-swap-journal", journal}});
  UnrenamableOps ops(install);
  const auto report = repair_interrupted_swap(ops, RetryPolicy{3, {}});
  ASSERT_FALSE(report.outcome);
  EXPECT_EQ(report.outcome.error().kind(), os::ErrorKind::PermissionDenied);
  EXPECT_NE(report.outcome.error().display().find("quill.exe"), std::string::npos);
  EXPECT_EQ(ops.renames, 3);
  EXPECT_EQ(files(), (Files{{"quill.exe.old", "old"}, {".quill-swap-journal", journal}}));

  const auto rerun = repair_interrupted_swap(install);
  EXPECT_TRUE(rerun.outcome);
  EXPECT_EQ(files(), (Files{{"quill.exe", "old"}}));
}

}  // namespace
