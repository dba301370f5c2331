// An update ended abruptly at any moment, while it swaps or while it rolls back: every install
// file stays whole (old or new), the user's files named like the finisher's stay untouched,
// and the next run of the finisher repairs what was left and finishes the update.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "finisher_fixture.h"
#include "killing_ops.h"
#include "os/child_process.h"
#include "os/platform.h"
#include "os/spawn.h"
#include "os/text.h"
#include "swap/swap_tree.h"
#include "transaction/journal.h"
#include "transaction/update_lock.h"

namespace {

using namespace quill::testing;
using namespace quill::updater;
using std::filesystem::path;

// args: release, install, k, n (the rename that fails, 0 for none), 1 for renames in halves.
// Says how many file operations the swap took when it was not ended.
QUILL_TEST_ROLE(swap_killed_at) {
  const path install = os::path_from_arg(args.at(1));
  auto ops = std::make_unique<KillingOps>(install, std::stol(args.at(2)), std::stol(args.at(3)),
                                          args.at(4) == "1");
  const KillingOps& counted = *ops;
  InstallFolders folders{std::move(ops), nullptr};
  if (!lock_for_update(*folders.swap)) return 2;
  const auto swapped = swap_tree(os::path_from_arg(args.at(0)), install, std::nullopt, folders,
                                 RetryPolicy{3, std::chrono::milliseconds(1)});
  std::cout << (swapped ? "operations " : "failed ") << counted.count << std::endl;
  return swapped ? 0 : 1;
}

// Real file operations, except that the process ends at the first change made once the
// committed journal lists nothing but the refresh of qil.exe: the swap is in place, its
// set-aside files are gone, and the refresh has not begun.
class EndsBeforeRefreshOps : public FileOps {
 public:
  using FileOps::FileOps;
  os::Status write_new_file(const path& file, std::string_view content,
                            std::optional<os::Permissions> permissions) override {
    const auto journal = read_journal(*this);
    if (journal && *journal && (*journal)->committed && (*journal)->pairs.empty() &&
        (*journal)->leftovers.empty() && (*journal)->then.refresh_short_name_copy) {
      std::_Exit(kKilledStatus);
    }
    return FileOps::write_new_file(file, content, permissions);
  }
};

// args: release, install.
QUILL_TEST_ROLE(swap_ended_before_refresh) {
  const path install = os::path_from_arg(args.at(1));
  InstallFolders folders{std::make_unique<EndsBeforeRefreshOps>(install), nullptr};
  if (!lock_for_update(*folders.swap)) return 2;
  const auto swapped = swap_tree(os::path_from_arg(args.at(0)), install, std::nullopt, folders,
                                 RetryPolicy{3, std::chrono::milliseconds(1)});
  return swapped ? 0 : 1;
}

// A flat install whose release carries some of its files; qil.exe is the copy of quill.exe.
class InterruptedSwap : public FinisherTest {
 protected:
  const path install = scratch / "install";
  const path release = scratch / "release";
  std::vector<std::string> released = {"quill.exe", "quill-host.exe", "lib.dll"};
  std::size_t file_size = 64 * 1024;
  // The user's own, named like the finisher's files: never touched.
  const std::map<std::string, std::string> users_files = {{"notes.txt", "the user's"},
                                                          {"quill.exe.old", "my old quill"},
                                                          {"lib.dll.new", "my build"},
                                                          {"quill-host.exe.old-2", "kept by hand"},
                                                          {"README.old", "my notes, no README"}};

  std::string content(const std::string& version, const std::string& name) const {
    const std::string line = version + " " + (name == "qil.exe" ? "quill.exe" : name) + "\n";
    std::string text;
    while (text.size() < file_size) text += line;
    return text;
  }
  std::vector<std::string> install_names() const {
    auto names = released;
    names.push_back("qil.exe");
    return names;
  }
  void prepare() {
    fs::remove_all(install);
    fs::remove_all(release);
    fs::create_directories(install);
    fs::create_directories(release);
    for (const auto& name : install_names()) write_file(install / name, content("old", name));
    for (const auto& name : released) write_file(release / name, content("new", name));
    for (const auto& [name, text] : users_files) write_file(install / name, text);
    write_file(release / "README", "in the release only");
  }
  std::vector<std::string> tree_args() const {
    return {"--src-dir", os::arg_from_path(release), "--install-dir", os::arg_from_path(install),
            "--apply-only"};
  }

  bool whole(const std::string& name, const std::string& text) const {
    return text == content("old", name) || text == content("new", name);
  }

  // Every install file whole; at most one missing, and then a whole copy of it is in the
  // install under another name. The user's files untouched.
  void expect_no_broken_file(const std::string& when) const {
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(install)) others.push_back(read_file(entry));
    int missing = 0;
    for (const auto& name : install_names()) {
      if (!fs::exists(install / name)) {
        ++missing;
        EXPECT_NE(std::find(others.begin(), others.end(), content("old", name)), others.end())
            << when << ": " << name << " is missing and no whole set-aside copy is left";
        continue;
      }
      EXPECT_TRUE(whole(name, read_file(install / name))) << when << ": " << name << " broken";
    }
    EXPECT_LE(missing, 1) << when;
    expect_users_files(when);
  }

  void expect_users_files(const std::string& when) const {
    for (const auto& [name, text] : users_files) {
      EXPECT_EQ(read_file(install / name), text) << when << ": the user's " << name;
    }
  }

  std::set<std::string> listing() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(install)) {
      found.insert(os::display_text(entry.path().filename()));
    }
    return found;
  }
  std::set<std::string> expected_listing() const {
    std::set<std::string> names;
    for (const auto& name : install_names()) names.insert(name);
    for (const auto& [name, text] : users_files) names.insert(name);
    return names;
  }

  // After a normal run: every file new, nothing gained or left over, the release untouched.
  void expect_updated(const std::string& when, const std::set<std::string>& also = {}) const {
    auto expected = expected_listing();
    expected.insert(also.begin(), also.end());
    EXPECT_EQ(listing(), expected) << when;
    for (const auto& name : install_names()) {
      EXPECT_EQ(read_file(install / name), content("new", name)) << when << ": " << name;
    }
    for (const auto& name : released) {
      EXPECT_EQ(read_file(release / name), content("new", name)) << when;
    }
    expect_users_files(when);
  }

  bool in_halves = false;  // every rename made in two halves (where the system has links)

  os::ChildResult run_role(long kill_at, long fail_rename) const {
    const auto ran = os::run_captured(
        self_program(),
        role_args("swap_killed_at",
                  {os::arg_from_path(release), os::arg_from_path(install), std::to_string(kill_at),
                   std::to_string(fail_rename), in_halves ? "1" : "0"}));
    EXPECT_TRUE(ran);
    return ran.value_or(os::ChildResult{});
  }

  void rerun_and_expect_updated(const std::string& when) {
    const auto rerun = os::run_captured(built_program("quill-updater"), tree_args());
    ASSERT_TRUE(rerun) << when;
    EXPECT_EQ(rerun->exit_code, 0) << when << "\n" << read_file(log_file());
    EXPECT_EQ(log_messages().back(), "done") << when;
    expect_updated(when);
  }
};

// Every check below also with renames in two halves, ended between them too; Windows renames
// are always whole.
class InterruptedSwapInHalves : public InterruptedSwap, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    InterruptedSwap::SetUp();
    in_halves = GetParam();
    if (in_halves && os::platform() == os::Platform::Windows) GTEST_SKIP() << "no fallback there";
  }
};

INSTANTIATE_TEST_SUITE_P(Renames, InterruptedSwapInHalves, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "InHalves" : "Whole"; });

TEST_P(InterruptedSwapInHalves, EndedAtEveryFileOperationTheInstallStaysWholeAndARerunFinishes) {
  prepare();
  const auto full = run_role(1000000, 0);
  ASSERT_EQ(full.exit_code, 0) << full.out;
  const long operations = std::stol(full.out.substr(full.out.find(' ') + 1));
  ASSERT_GT(operations, 20);
  expect_updated("uninterrupted");

  for (long k = 1; k <= operations; ++k) {
    const std::string when = "ended at operation " + std::to_string(k);
    prepare();
    const auto killed = run_role(k, 0);
    ASSERT_EQ(killed.exit_code, kKilledStatus) << when << ": " << killed.out;
    expect_no_broken_file(when);
    rerun_and_expect_updated(when);
    if (HasFailure()) break;
  }
}

// The third file cannot be set aside: the first two go back to their old files. Ended at any
// step of that, the install stays whole and the next run finishes the rollback and the update.
TEST_P(InterruptedSwapInHalves, EndedAtEveryStepOfARollbackTheNextRunFinishesIt) {
  constexpr long kFailingRename = 5;  // set-aside, placed, set-aside, placed, set-aside
  prepare();
  const auto full = run_role(1000000, kFailingRename);
  ASSERT_EQ(full.exit_code, 1) << full.out;
  const long operations = std::stol(full.out.substr(full.out.find(' ') + 1));
  EXPECT_EQ(listing(), expected_listing()) << "rolled back";
  for (const auto& name : install_names()) {
    EXPECT_EQ(read_file(install / name), content("old", name)) << "rolled back: " << name;
  }
  expect_users_files("rolled back");

  for (long k = 1; k <= operations; ++k) {
    const std::string when = "rollback ended at operation " + std::to_string(k);
    prepare();
    const auto killed = run_role(k, kFailingRename);
    ASSERT_EQ(killed.exit_code, kKilledStatus) << when << ": " << killed.out;
    expect_no_broken_file(when);
    rerun_and_expect_updated(when);
    if (HasFailure()) break;
  }
}

// Ended between the commit and the refresh of qil.exe: the journal makes the next run refresh
// it, though that run's release brings no quill.exe.
TEST_F(InterruptedSwap, EndedBeforeTheRefreshTheNextRunRefreshesQilExe) {
  prepare();
  const auto killed = os::run_captured(
      self_program(), role_args("swap_ended_before_refresh",
                                {os::arg_from_path(release), os::arg_from_path(install)}));
  ASSERT_TRUE(killed);
  ASSERT_EQ(killed->exit_code, kKilledStatus) << "no journal listed the refresh alone";
  EXPECT_EQ(read_file(install / "quill.exe"), content("new", "quill.exe"));
  EXPECT_EQ(read_file(install / "qil.exe"), content("old", "qil.exe"));

  fs::remove(release / "quill.exe");
  const auto rerun = os::run_captured(built_program("quill-updater"), tree_args());
  ASSERT_TRUE(rerun);
  EXPECT_EQ(rerun->exit_code, 0) << read_file(log_file());
  EXPECT_EQ(read_file(install / "qil.exe"), content("new", "qil.exe"));
  EXPECT_EQ(listing(), expected_listing());
}

// Ended once its journal was in place, before any staged copy existed; then a file took the
// set-aside name of quill.exe: a second name of quill-host.exe, or a copy of another file. The
// next run leaves that file as it is and says so; quill.exe is never taken for a placed copy,
// and the update finishes.
TEST_F(InterruptedSwap, AFilePlantedAtASetAsideNameAfterAKillIsLeftAloneAndTheUpdateFinishes) {
  for (const bool hard_link : {true, false}) {
    const std::string when = hard_link ? "a hard link" : "a copy";
    std::optional<Journal> journal;
    for (long k = 1; !journal; ++k) {
      ASSERT_LT(k, 10) << "the journal never came before the first copy";
      prepare();
      const auto killed = run_role(k, 0);
      ASSERT_EQ(killed.exit_code, kKilledStatus) << when << " at " << k << ": " << killed.out;
      if (fs::exists(journal_path(install))) {
        journal = parse_journal(read_file(journal_path(install)));
        ASSERT_TRUE(journal) << when;
      }
    }
    std::string aside;
    for (const auto& pair : journal->pairs) {
      ASSERT_FALSE(fs::exists(install / pair.staged)) << when << ": " << pair.staged;
      if (pair.destination == "quill.exe") aside = os::display_text(pair.aside);
    }
    ASSERT_FALSE(aside.empty());
    std::string planted = "a file of the user's";
    if (hard_link) {
      fs::create_hard_link(install / "quill-host.exe", install / aside);
      planted = content("old", "quill-host.exe");
    } else {
      write_file(install / aside, planted);
    }

    const auto rerun = os::run_captured(built_program("quill-updater"), tree_args());

    ASSERT_TRUE(rerun);
    EXPECT_EQ(rerun->exit_code, 0) << when << "\n" << read_file(log_file());
    const auto messages = log_messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "repaired: " + aside + " is not a file this update set aside; left alone"),
              messages.end())
        << when << "\n"
        << read_file(log_file());
    EXPECT_EQ(read_file(install / aside), planted) << when;
    expect_updated(when, {aside});
    fs::remove(log_file());
  }
}

// The built finisher killed for real (SIGKILL, TerminateProcess) at moments spread over its run.
TEST_F(InterruptedSwap, KilledAtAnyMomentOfARealRunTheNextRunFinishes) {
  released = {"quill.exe", "quill-host.exe", "quill-updater.exe",
              "a.dll",     "b.dll",          "c.dll",
              "d.dll",     "e.dll",          "f.dll",
              "g.dll",     "h.dll",          "i.dll"};
  file_size = 1024 * 1024;
  prepare();
  const auto started = std::chrono::steady_clock::now();
  const auto full = os::run_captured(built_program("quill-updater"), tree_args());
  const auto duration = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(full);
  ASSERT_EQ(full->exit_code, 0);
  expect_updated("uninterrupted");

  constexpr int kTrials = 12;
  for (int trial = 0; trial < kTrials; ++trial) {
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(
        duration * (2 * trial + 1) / (2 * kTrials));
    const std::string when = "killed after " + std::to_string(delay.count()) + " ms";
    prepare();
    auto child = os::Child::start(built_program("quill-updater"), tree_args());
    ASSERT_TRUE(child);
    os::sleep_for(delay);
    child->kill();
    (void)child->finish();
    expect_no_broken_file(when);
    rerun_and_expect_updated(when);
    if (HasFailure()) break;
  }
}

}  // namespace
