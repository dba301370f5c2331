/*
 * Brings a folder back to a consistent state from the journal that an interrupted swap left in it.
 * A swap that had not committed is undone pair by pair, going by which of a pair's three names are
 * on disk; one that had committed keeps its new files, and the old ones set aside become leftovers
 * to delete. The staged release record then follows the same decision. The journal is settled
 * last, so a run that fails before that leaves it for the next run to try again.
 */
#include "repair.h"

#include "os/text.h"
#include "release_record.h"

namespace quill::updater {

using std::filesystem::path;

namespace {

std::string name_of(const path& file) { return os::display_text(file.filename()); }

// One pair back to how it was; the error of the step that could not be made.
os::Status undo_pair(const JournalEntry& pair, bool staged_ours, FileOps& ops,
                     const RetryPolicy& retry, std::vector<std::string>& notes) {
  const path destination = ops.folder() / pair.destination;
  const path staged = ops.folder() / pair.staged;
  const path aside = ops.folder() / pair.aside;
  const auto at_destination = ops.symlink_metadata(destination);
  const auto at_staged = ops.symlink_metadata(staged);
  const auto at_aside = ops.symlink_metadata(aside);
  // Without a set-aside file the destination is left as it stands, and only the staged copy is
  // dealt with.
  if (at_aside) {
    if (same_file(at_destination, at_aside)) {
      // Stopped while being set aside in halves: the destination still holds it.
      if (auto removed = ops.remove_file(aside); !removed) return removed;
    } else {
      if (same_file(at_staged, at_destination)) {
        // Stopped while being placed in halves: the staged name still holds the new copy.
        if (auto removed = ops.remove_file(destination); !removed) return removed;
      } else if (!at_staged && at_destination) {
        // The staged copy is gone only by being renamed into place: what stands there is ours.
        if (auto back = rename_with_retries(ops, retry, destination, staged); !back) return back;
      }
      // Looked up again, because the branches above may just have freed the name. A destination
      // that still holds a file is not overwritten.
      if (!ops.symlink_metadata(destination)) {
        if (auto put_back = rename_with_retries(ops, retry, aside, destination); !put_back) {
          return put_back;
        }
        notes.push_back(name_of(destination) + " put back from " + name_of(aside));
      }
    }
  }
  // Also asked afresh: a new copy renamed back to its staged name above is deleted here, unless
  // the caller says it is not ours.
  if (staged_ours && ops.symlink_metadata(staged)) {
    if (auto removed = ops.remove_file(staged); !removed) return removed;
    notes.push_back("unfinished " + name_of(staged) + " deleted");
  }
  return {};
}

// A journal's new record: put over the record once the swap committed, deleted before.
os::Status settle_record(const Journal& journal, FileOps& ops, std::vector<std::string>& notes) {
  if (!journal.record) return {};
  const path staged = ops.folder() / *journal.record;
  if (journal.committed) {
    // The note needs the staged record to be there before and gone after, so a run that finds it
    // already placed reports nothing.
    const bool was_staged = ops.symlink_metadata(staged).has_value();
    if (auto placed = place_record(ops, *journal.record); !placed) return placed;
    if (was_staged && !ops.symlink_metadata(staged)) {
      notes.push_back(name_of(ops.folder() / path(std::string(kRecordName))) + " put in place");
    }
    return {};
  }
  return drop_staged(ops, *journal.record, notes);
}

}  // namespace

os::Status drop_staged(FileOps& ops, const path& name, std::vector<std::string>& notes) {
  const path staged = ops.folder() / name;
  if (!ops.symlink_metadata(staged)) return {};
  if (auto removed = ops.remove_file(staged); !removed) return removed;
  notes.push_back("unfinished " + name_of(staged) + " deleted");
  return {};
}

os::Status undo_pairs(const std::vector<JournalEntry>& pairs, const std::vector<bool>& staged_ours,
                      FileOps& ops, const RetryPolicy& retry, std::vector<std::string>& notes) {
  std::string not_undone;
  std::optional<os::IoError> first_error;
  // Last pair first, and a failure does not stop the rest: should a and c of a, b, c fail, b is
  // still undone, and the message names "c, a" with the kind and text of c's error.
  for (std::size_t i = pairs.size(); i-- > 0;) {
    // A pair past the end of `staged_ours` counts as ours, so the empty list from
    // repair_interrupted_swap covers each pair.
    const bool ours = i >= staged_ours.size() || staged_ours[i];
    if (auto undone = undo_pair(pairs[i], ours, ops, retry, notes); !undone) {
      if (!not_undone.empty()) not_undone += ", ";
      not_undone += name_of(pairs[i].destination);
      if (!first_error) first_error = undone.error();
    }
  }
  if (!first_error) return {};
  return std::unexpected(os::IoError::custom(
      first_error->kind(), "could not put back " + not_undone + ", left new or set aside until " +
                               "the next update (" + first_error->display() + ")"));
}

std::vector<path> delete_leftovers(const std::vector<path>& names, FileOps& ops,
                                   std::vector<std::string>& notes) {
  std::vector<path> kept;
  for (const auto& name : names) {
    const path file = ops.folder() / name;
    if (!ops.symlink_metadata(file)) continue;
    // A failed removal matters only while the name is still there; it is then returned, for the
    // caller to list in the journal again.
    if (ops.remove_file(file)) {
      notes.push_back("leftover " + name_of(file) + " deleted");
    } else if (ops.symlink_metadata(file)) {
      kept.push_back(name);
    }
  }
  return kept;
}

RepairReport repair_interrupted_swap(FileOps& ops, const RetryPolicy& retry) {
  RepairReport report;
  auto journal = read_journal(ops);
  if (!journal) {
    report.outcome = std::unexpected(journal.error());
    return report;
  }
  if (!*journal) return report;
  const Journal& found = **journal;
  std::vector<path> leftovers = found.leftovers;
  if (found.committed) {
    for (const auto& pair : found.pairs) leftovers.push_back(pair.aside);
  } else if (auto undone = undo_pairs(found.pairs, {}, ops, retry, report.notes); !undone) {
    report.outcome = undone;
    return report;
  }
  if (auto settled = settle_record(found, ops, report.notes); !settled) {
    report.outcome = settled;
    return report;
  }
  report.then = found.then;
  const auto kept = delete_leftovers(leftovers, ops, report.notes);
  // Skips a rewrite that would change nothing. With leftovers x and y of which only y could be
  // deleted, `kept` is x alone, and the journal is written again.
  if (found.committed && found.pairs.empty() && kept == found.leftovers && !found.record) {
    return report;
  }
  report.outcome = settle_journal(kept, found.then, ops);
  return report;
}

RepairReport repair_interrupted_swap(const path& folder) {
  FileOps ops(folder);
  return repair_interrupted_swap(ops, RetryPolicy{});
}

}  // namespace quill::updater
