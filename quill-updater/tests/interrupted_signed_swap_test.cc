// A signed swap ended at each of its file operations: after the repair the record of the
// installed release's signing time and the files agree, both old or both new. And a bundle
// stamp ended at each of its steps leaves no temporary file once the next run has finished.

#include <gtest/gtest.h>

#include "finisher_fixture.h"
#include "killing_ops.h"
#include "os/child_process.h"
#include "os/spawn.h"
#include "os/text.h"
#include "signed_fixtures.h"
#include "swap/swap_tree.h"
#include "transaction/release_record.h"
#include "transaction/repair.h"
#include "transaction/update_lock.h"

namespace {

using namespace quill::testing;
using namespace quill::updater;
using std::filesystem::path;

// args: release, the bundle's Contents/MacOS, k. Says how many changes the stamp made.
QUILL_TEST_ROLE(stamp_killed_at) {
  const path macos = os::path_from_arg(args.at(1));
  auto folders = open_tree_install(macos);
  if (!folders) return 2;
  // Only the operations on the bundle's Contents folder go through the KillingOps; `swap` stays as
  // open_tree_install made it. So k counts the changes made through `contents`, and the file swap
  // in MacOS does not add to it.
  auto contents =
      std::make_unique<KillingOps>(macos.parent_path(), std::stol(args.at(2)), 0, false);
  // Taken before the move: the unique_ptr changes hands but the object stays where it is, so the
  // count can still be read after swap_tree, while `folders` owns it.
  const KillingOps& counted = *contents;
  folders->contents = std::move(contents);
  // Status 2 means the setup failed, which keeps it apart from 1, a swap that ran and failed.
  if (!lock_for_update(*folders->swap, folders->contents.get())) return 2;
  const auto swapped = swap_tree(os::path_from_arg(args.at(0)), macos, std::string("2.0"), *folders,
                                 RetryPolicy{3, std::chrono::milliseconds(1)});
  std::cout << "operations " << counted.count << std::endl;
  return swapped ? 0 : 1;
}

// Reads the number after the first space, so "operations 12" gives 12. Output without a number
// makes std::stol throw.
long operations_of(const std::string& out) { return std::stol(out.substr(out.find(' ') + 1)); }

constexpr SigningTime kInstalled = 1796904000;
// Has to be the signing time that the "newer" fixture carries, since record_state() reports "new"
// for this value alone.
constexpr SigningTime kNewer = 1798459200;

class InterruptedSignedSwap : public SignedFixtureTest {
 protected:
  TempDirOverride temp{scratch.path()};
  path log_file() const { return scratch / "quill-update" / "update.log"; }
  const path install = scratch / "install";
  const path release = scratch / "release";
  const std::vector<std::string> names = {"quill.exe", "quill-host.exe", "readme.txt"};

  // Rebuilds both folders from nothing, because each ended run and each rerun leaves them changed.
  // The install then holds old files and a record of kInstalled, so both states start as "old".
  void prepare() {
    fs::remove_all(install);
    fs::remove_all(release);
    // Without the recursive option, fs::copy takes just the files directly inside "tree". The
    // newer checksum list and its signature then replace any copied with them, hence
    // overwrite_existing.
    fs::copy(signed_dir / "tree", release);
    for (const char* file : {"SHA256SUMS", "SHA256SUMS.minisig"}) {
      fs::copy_file(signed_dir / "time" / "tree" / "newer" / file, release / file,
                    fs::copy_options::overwrite_existing);
    }
    fs::create_directories(install);
    for (const auto& name : names) write_file(install / name, "old " + name);
    fs::copy_file(signed_dir / "key.pub", install / "quill-release.pub");
    write_file(install / kRecordName, record_text(kInstalled));
  }
  // "old", "new", or "mixed" for the release's files in the install.
  std::string files_state() const {
    int old_ones = 0;
    int new_ones = 0;
    for (const auto& name : names) {
      const std::string text = read_file(install / name);
      // Each comparison adds 0 or 1. With quill.exe new and the other two old, the counts are 2
      // and 1, neither reaches 3, and the state is "mixed". A file matching neither text also
      // leads there.
      old_ones += text == "old " + name;
      new_ones += text == read_file(release / name);
    }
    if (old_ones == std::ssize(names)) return "old";
    if (new_ones == std::ssize(names)) return "new";
    return "mixed";
  }
  std::string record_state() const {
    const auto time = parse_record(read_file(install / kRecordName));
    if (time == kInstalled) return "old";
    if (time == kNewer) return "new";
    // Covers an unreadable record as well as an unexpected time. files_state() never returns this
    // word, so comparing the two states fails on it.
    return "broken";
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(install)) {
      found.push_back(os::display_text(entry.path().filename()));
    }
    // Directory iteration has no set order; sorting lets two listings be compared directly.
    std::sort(found.begin(), found.end());
    return found;
  }
  // Serves both roles: swap_killed_at takes all five arguments, the last two meaning no failing
  // rename and whole renames, while stamp_killed_at reads only the first three.
  os::ChildResult run_role(const std::string& role, const path& folder, long kill_at) const {
    const auto ran = os::run_captured(
        self_program(), role_args(role, {os::arg_from_path(release), os::arg_from_path(folder),
                                         std::to_string(kill_at), "0", "0"}));
    EXPECT_TRUE(ran);
    return ran.value_or(os::ChildResult{});
  }
};

TEST_F(InterruptedSignedSwap, EndedAtEveryFileOperationTheRecordAndTheFilesAgreeAfterTheRepair) {
  prepare();
  // A k far above the real count lets the swap finish, which yields the number of operations to
  // try and the listing a completed update should leave.
  const auto full = run_role("swap_killed_at", install, 1000000);
  ASSERT_EQ(full.exit_code, 0) << full.out;
  const long operations = operations_of(full.out);
  ASSERT_EQ(files_state(), "new");
  ASSERT_EQ(record_state(), "new");
  const auto updated_listing = listing();

  for (long k = 1; k <= operations; ++k) {
    const std::string when = "ended at operation " + std::to_string(k);
    prepare();
    const auto killed = run_role("swap_killed_at", install, k);
    // Shows that the run really ended at operation k; a swap that finished or failed by itself
    // would prove nothing about this step.
    ASSERT_EQ(killed.exit_code, kKilledStatus) << when << ": " << killed.out;
    // The repair is called here directly, before the finisher runs, so its own result can be
    // checked. The rerun would bring everything to "new" and hide a disagreement between record
    // and files.
    const auto repaired = repair_interrupted_swap(install);
    ASSERT_TRUE(repaired.outcome) << when << ": " << repaired.outcome.error().display();
    const std::string state = files_state();
    EXPECT_NE(state, "mixed") << when;
    EXPECT_EQ(record_state(), state) << when;

    const auto rerun = os::run_captured(built_program("quill-updater"),
                                        {"--src-dir", os::arg_from_path(release), "--install-dir",
                                         os::arg_from_path(install), "--apply-only"});
    ASSERT_TRUE(rerun) << when;
    EXPECT_EQ(rerun->exit_code, 0) << when << "\n" << read_file(log_file());
    EXPECT_EQ(files_state(), "new") << when;
    EXPECT_EQ(record_state(), "new") << when;
    // Compares with the uninterrupted update, so a leftover journal, staged copy or set-aside file
    // shows up as an extra name.
    EXPECT_EQ(listing(), updated_listing) << when;
    // Stops at the first k that fails, as later ones would mostly repeat the same messages.
    if (HasFailure()) break;
  }
}

TEST_F(InterruptedSignedSwap, AStampEndedAtEveryStepLeavesNoTemporaryFileAfterTheNextRun) {
  const path contents = scratch / "Quill.app" / "Contents";
  const path macos = contents / "MacOS";
  const std::string plist =
      "<plist><dict><key>CFBundleVersion</key><string>1.0</string></dict></plist>\n";
  const auto prepare_bundle = [&] {
    fs::remove_all(scratch / "Quill.app");
    fs::remove_all(release);
    fs::create_directories(macos);
    fs::create_directories(release);
    write_file(contents / "Info.plist", plist);
    for (const char* name : {"quill", "quill-host"}) {
      write_file(macos / name, std::string("old ") + name);
      write_file(release / name, std::string("new ") + name);
    }
  };
  prepare_bundle();
  const auto full = run_role("stamp_killed_at", macos, 1000000);
  ASSERT_EQ(full.exit_code, 0) << full.out;
  const long operations = operations_of(full.out);
  // With a single change there would be no state between two steps for the loop to end in.
  ASSERT_GE(operations, 2);
  // The plist from the uninterrupted stamp is the reference: each rerun, given the same version
  // 2.0, must arrive at exactly this text.
  const std::string stamped = read_file(contents / "Info.plist");
  ASSERT_NE(stamped.find("<string>2.0</string>"), std::string::npos) << stamped;

  for (long k = 1; k <= operations; ++k) {
    const std::string when = "stamp ended at its change " + std::to_string(k);
    prepare_bundle();
    const auto killed = run_role("stamp_killed_at", macos, k);
    ASSERT_EQ(killed.exit_code, kKilledStatus) << when << ": " << killed.out;
    const auto rerun =
        os::run_captured(built_program("quill-updater"),
                         {"--src-dir", os::arg_from_path(release), "--install-dir",
                          os::arg_from_path(macos), "--app-version", "2.0", "--apply-only"});
    ASSERT_TRUE(rerun) << when;
    EXPECT_EQ(rerun->exit_code, 0) << when << "\n" << read_file(log_file());
    EXPECT_EQ(read_file(contents / "Info.plist"), stamped) << when;
    std::vector<std::string> in_contents;
    for (const auto& entry : fs::directory_iterator(contents)) {
      in_contents.push_back(os::display_text(entry.path().filename()));
    }
    std::sort(in_contents.begin(), in_contents.end());
    // Contents started with these two entries, so any other name is something the ended stamp or
    // the rerun left behind.
    EXPECT_EQ(in_contents, (std::vector<std::string>{"Info.plist", "MacOS"})) << when;
    if (HasFailure()) break;
  }
}

}  // namespace
