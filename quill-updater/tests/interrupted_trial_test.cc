// A signed update on trial ended at each file operation of its swap, of the trial's end and of
// its undo: the next run of the finisher leaves a whole install, forward (files, qil.exe, key
// and record all new) when no failure was seen yet, and the whole previous release when the
// undo had begun.

#include <gtest/gtest.h>

#include <map>

#include "finisher_fixture.h"
#include "killing_ops.h"
#include "os/child_process.h"
#include "os/platform.h"
#include "os/spawn.h"
#include "signed_fixtures.h"
#include "swap/swap_tree.h"
#include "transaction/journal.h"
#include "transaction/release_record.h"
#include "transaction/trial.h"
#include "transaction/update_lock.h"

namespace {

using namespace quill::testing;
using namespace quill::updater;
using Files = std::map<std::string, std::string>;

// args: release, install, phase ("swap", "end" or "undo"), k, 1 for renames in halves. The
// swap on trial, then its end or its undo; the phase named ends at its k-th file operation.
// Says how many operations that phase took when it was not ended.
QUILL_TEST_ROLE(trial_killed_at) {
  const path release = os::path_from_arg(args.at(0));
  const path install = os::path_from_arg(args.at(1));
  const std::string phase = args.at(2);
  const RetryPolicy retry{3, std::chrono::milliseconds(1)};
  const auto killing = [&] {
    return std::make_unique<KillingOps>(install, std::stol(args.at(3)), 0, args.at(4) == "1");
  };
  auto ops = phase == "swap" ? killing() : nullptr;
  long* count = ops ? &ops->count : nullptr;
  InstallFolders folders{ops ? std::move(ops) : std::make_unique<FileOps>(install), nullptr};
  if (!lock_for_update(*folders.swap)) return 2;
  if (auto swapped = swap_tree(release, install, std::nullopt, folders, retry, true); !swapped) {
    std::cout << "failed " << swapped.error().display() << std::endl;
    return 1;
  }
  std::unique_ptr<KillingOps> after;
  if (phase != "swap") {
    folders.swap->drop_update_lock();
    after = killing();
    if (!lock_for_update(*after)) return 2;
    count = &after->count;
    if (phase == "end" ? !end_trial(*after, retry) : !undo_trial(*after, retry).outcome) return 1;
  }
  std::cout << "operations " << *count << std::endl;
  return 0;
}

constexpr SigningTime kInstalled = 1796904000;

class InterruptedTrial : public SignedFixtureTest, public ::testing::WithParamInterface<bool> {
 protected:
  TempDirOverride temp{scratch.path()};
  const path install = scratch / "install";
  const path release = scratch / "release";
  const path empty_release = scratch / "empty";
  Files old_files;
  Files new_files;

  void SetUp() override {
    SignedFixtureTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (GetParam() && os::platform() == os::Platform::Windows) GTEST_SKIP() << "no fallback there";
    fs::create_directories(empty_release);
    prepare();
    old_files = files_of(install);
    new_files = old_files;
    for (const char* name : {"quill.exe", "quill-host.exe", "readme.txt", "quill-release.pub"}) {
      new_files[name] = read_file(release / name);
    }
    new_files["qil.exe"] = read_file(release / "quill.exe");
    new_files[std::string(kRecordName)] = record_text(1798459200);
  }

  void prepare() {
    fs::remove_all(install);
    fs::remove_all(release);
    copy_signed_tree(release, "newer");
    fs::create_directories(install);
    for (const char* name : {"quill.exe", "qil.exe", "quill-host.exe", "readme.txt"}) {
      write_file(install / name, std::string("old ") + name);
    }
    write_file(install / "quill-release.pub", read_file(signed_dir / "key.pub") + "\n");
    write_file(install / fs::path(std::string(kRecordName)), record_text(kInstalled));
    write_file(install / "notes.txt", "the user's");
  }

  // A journal left half written under its second name is the next journal's to replace.
  static Files files_of(const path& dir) {
    Files files;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = os::display_text(entry.path().filename());
      if (name != ".quill-swap-journal.tmp") files[name] = read_file(entry.path());
    }
    return files;
  }

  // Whether the journal the kill left says the swap is on trial still.
  bool on_trial() const {
    const auto journal = parse_journal(read_file(journal_path(install)));
    return journal && journal->on_trial;
  }

  os::ChildResult run_role(const std::string& phase, long kill_at) const {
    const auto ran = os::run_captured(
        self_program(),
        role_args("trial_killed_at", {os::arg_from_path(release), os::arg_from_path(install), phase,
                                      std::to_string(kill_at), GetParam() ? "1" : "0"}));
    EXPECT_TRUE(ran);
    return ran.value_or(os::ChildResult{});
  }

  // The next run, with nothing to install: what it leaves is its repair's.
  void rerun() const {
    const auto ran =
        os::run_captured(built_program("quill-updater"),
                         {"--src-dir", os::arg_from_path(empty_release), "--install-dir",
                          os::arg_from_path(install), "--apply-only"});
    EXPECT_TRUE(ran);
  }

  // Every operation of `phase` ended in turn; the next run must leave the new release while
  // the journal says the swap is on trial (no failure written down yet), the previous one
  // once the undo is written down, and either whole before the swap was committed.
  void kill_at_every_operation(const std::string& phase) {
    prepare();
    const auto full = run_role(phase, 1000000);
    ASSERT_EQ(full.exit_code, 0) << full.out;
    const long operations = std::stol(full.out.substr(full.out.find(' ') + 1));
    ASSERT_GT(operations, 3);
    for (long k = 1; k <= operations; ++k) {
      const std::string when = phase + " ended at operation " + std::to_string(k);
      prepare();
      const auto killed = run_role(phase, k);
      ASSERT_EQ(killed.exit_code, kKilledStatus) << when << ": " << killed.out;
      const bool forward = on_trial();
      rerun();
      const Files left = files_of(install);
      if (phase == "swap" && !forward) {
        EXPECT_TRUE(left == old_files || left == new_files) << when;
      } else {
        EXPECT_EQ(left, forward ? new_files : old_files) << when;
      }
      if (HasFailure()) break;
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Renames, InterruptedTrial, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "InHalves" : "Whole"; });

TEST_P(InterruptedTrial, EndedWhileSwappingOnTrialEitherReleaseIsWhole) {
  kill_at_every_operation("swap");
}

TEST_P(InterruptedTrial, EndedAtTheTrialsEndTheNextRunFinishesForward) {
  kill_at_every_operation("end");
}

TEST_P(InterruptedTrial, EndedDuringTheUndoTheNextRunPutsTheWholePreviousReleaseBack) {
  kill_at_every_operation("undo");
}

}  // namespace
