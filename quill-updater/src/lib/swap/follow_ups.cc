/*
 * Carries out the steps that follow a committed swap and keeps the journal in line with what is
 * left of them. mend_interrupted_swap repairs the folder first, then hands the steps the journal
 * still lists to finish_follow_ups, which strikes each one off, done or failed, and has
 * list_follow_ups rewrite the journal. A failed step ends as a note in the report, not as an
 * error.
 */
#include "swap/follow_ups.h"

#include "bundle/version_stamp.h"
#include "os/spawn.h"
#include "os/text.h"
#include "transaction/install_permissions.h"
#include "transaction/replace_files.h"
#include "transaction/replace_plan.h"

namespace quill::updater {
namespace {

using std::filesystem::path;

std::optional<std::string> refresh_short_name_copy(FileOps& ops, const RetryPolicy& retry,
                                                   const FollowUps& after) {
  // A link or a missing file gives nullopt, so there is no note at all: the copy is refreshed only
  // where one already exists, and it passes on its own permissions.
  const auto info = ops.symlink_metadata(kShortNameCopy);
  if (!info || info->type != os::FileType::Regular) return std::nullopt;
  const std::string name(kShortNameCopy);
  const ReplacePair pair{ops.folder() / kMainExecutable, ops.folder() / kShortNameCopy,
                         install_permissions(info->permissions)};
  const CheckedPlan plan = check_plan({pair}, ops);
  if (!plan.refused().empty()) return name + " refresh failed: conflicting replacement";
  if (auto refreshed = replace_files(plan, ops, retry, after); !refreshed) {
    return name + " refresh failed: " + refreshed.error().display();
  }
  return name + " refreshed";
}

std::string stamp_note(FileOps& contents, const std::string& app_version,
                       const std::filesystem::path& temp) {
  const auto outcome = stamp_bundle_version(contents, app_version, temp);
  if (!outcome) return "Info.plist update failed: " + outcome.error().display();
  if (*outcome == StampOutcome::no_version_keys) {
    return "Info.plist has no version keys; left alone";
  }
  return "Info.plist -> " + app_version;
}

// The stamp, its temporary file named in the journal before it is written: an interrupted
// stamp's file is deleted by the run that finishes the step.
std::string journaled_stamp(FollowUps then, FileOps& ops, FileOps& contents) {
  // The name was read from a journal on disk, so it is deleted only if it has the form of a
  // stamp's temporary file.
  if (then.stamp_temp && is_stamp_temp_name(*then.stamp_temp)) {
    (void)contents.remove_file(*then.stamp_temp);
  }
  then.stamp_temp = stamp_temp_name(contents);
  if (ops.opened()) {
    // If the new name cannot be listed, the stamp is not attempted: its temporary file could
    // otherwise be left behind with no journal naming it.
    if (auto listed = list_follow_ups(then, ops); !listed) {
      return "Info.plist update failed: " + listed.error().display();
    }
  }
  return stamp_note(contents, *then.stamp_version, *then.stamp_temp);
}

}  // namespace

os::Status list_follow_ups(const FollowUps& then, FileOps& ops) {
  const auto journal = read_journal(ops);
  if (!journal) return std::unexpected(journal.error());
  std::vector<path> leftovers;
  std::optional<path> record;
  if (*journal) {
    // Success here does not mean that `then` was listed: a journal that is uncommitted or still
    // has pairs is needed by the repair, and rewriting it would lose them.
    if (!(*journal)->committed || !(*journal)->pairs.empty()) return {};
    leftovers = (*journal)->leftovers;
    record = (*journal)->record;
  }
  return settle_journal(std::move(leftovers), then, ops, record);
}

bool is_main_executable(const path& destination, FileOps& ops) {
  const path name = destination.filename();
  const path main(kMainExecutable);
  if (name.native() == main.native()) return true;
  // Only a cheap filter: "QUILL.EXE" passes it, but where letter case tells files apart it may be
  // another file, so same_file decides.
  if (os::ascii_lowercase(os::arg_from_path(name)) != kMainExecutable) return false;
  return same_file(ops.symlink_metadata(name), ops.symlink_metadata(kMainExecutable));
}

bool has_short_name_copy(FileOps& ops) {
  const auto info = ops.symlink_metadata(kShortNameCopy);
  return info && info->type == os::FileType::Regular;
}

std::vector<std::string> finish_follow_ups(FollowUps then, FileOps& ops, FileOps* contents,
                                           const RetryPolicy& retry) {
  std::vector<std::string> notes;
  if (then.refresh_short_name_copy) {
    // Cleared before the copy is made, because `then` goes along to replace_files as the steps
    // still to do afterwards.
    then.refresh_short_name_copy = false;
    if (auto note = refresh_short_name_copy(ops, retry, then)) notes.push_back(std::move(*note));
    (void)list_follow_ups(then, ops);
  }
  if (then.stamp_version) {
    // Only a bundle's journal lists one.
    if (contents) notes.push_back(journaled_stamp(then, ops, *contents));
    // Struck off even when `contents` is null and no stamp was tried.
    then.stamp_version.reset();
    then.stamp_temp.reset();
    (void)list_follow_ups(then, ops);
  }
  return notes;
}

RepairReport mend_interrupted_swap(FileOps& ops, FileOps* contents, const RetryPolicy& retry) {
  auto report = repair_interrupted_swap(ops, retry);
  // After a failed repair the steps wait, since the swap they follow is not settled yet.
  if (!report.outcome || report.then.empty()) return report;
  for (auto& note : finish_follow_ups(report.then, ops, contents, retry)) {
    report.notes.push_back(std::move(note));
  }
  report.then = {};
  return report;
}

}  // namespace quill::updater
