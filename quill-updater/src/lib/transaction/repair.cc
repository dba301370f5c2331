#include "transaction/repair.h"

#include "os/text.h"
#include "transaction/release_record.h"
#include "transaction/update_lock.h"

namespace quill::updater {

using std::filesystem::path;

namespace {

std::string name_of(const path& file) { return os::display_text(file.filename()); }

// Whether `info` is the file the journal wrote down as `identity`. A volume that gives its
// files no index (some network shares) tells none apart: nothing there is taken for it.
bool is_identity(const os::Result<os::FileInfo>& info,
                 const std::optional<FileIdentity>& identity) {
  return info && identity && identity->index != 0 && identity_of(*info) == *identity;
}

// Whether `info` is the staged copy the pair's journal names.
bool is_made(const os::Result<os::FileInfo>& info, const JournalEntry& pair) {
  return is_identity(info, pair.made);
}

// The new copy off the destination, back to its staged name.
os::Status take_back_new_copy(const JournalEntry& pair, FileOps& ops, const RetryPolicy& retry) {
  const path destination = pair.destination;
  const path staged = pair.staged;
  const auto at_staged = ops.symlink_metadata(staged);
  // Stopped while being placed in halves: the staged name still holds it.
  if (is_made(at_staged, pair)) return ops.remove_file(destination);
  if (!at_staged) return rename_with_retries(ops, retry, destination, staged);
  return std::unexpected(os::IoError::custom(os::ErrorKind::Other,
                                             name_of(staged) + " holds another file, so the new " +
                                                 name_of(destination) + " cannot go back to it"));
}

std::string left_alone(const path& file, const char* what) {
  return name_of(file) + " is not " + what + "; left alone";
}

// One pair back to how it was; the error of the step that could not be made. A file is moved
// off the destination only when it is the copy this swap made, and the set-aside file is put
// back only in a name left empty: any other file is left where it stands, and a note says so.
os::Status undo_pair(const JournalEntry& pair, bool staged_ours, bool legacy, FileOps& ops,
                     const RetryPolicy& retry, std::vector<std::string>& notes) {
  const path destination = pair.destination;
  const path staged = pair.staged;
  const path aside = pair.aside;
  auto at_destination = ops.symlink_metadata(destination);
  const auto at_aside = ops.symlink_metadata(aside);
  if (at_aside && same_file(at_destination, at_aside)) {
    // Stopped while being set aside in halves: the destination still holds it.
    if (auto removed = ops.remove_file(aside); !removed) return removed;
  } else {
    if (is_made(at_destination, pair)) {
      if (auto back = take_back_new_copy(pair, ops, retry); !back) return back;
      at_destination = ops.symlink_metadata(destination);
    }
    // Only a swap that named its copies, or an earlier version's, renamed anything aside.
    const bool set_aside_maybe = legacy || pair.made;
    // A journal that wrote down the installed file puts back only that file.
    const bool aside_ours = !pair.kept || is_identity(at_aside, pair.kept);
    if (at_aside && !at_destination && set_aside_maybe && aside_ours) {
      if (auto put_back = rename_with_retries(ops, retry, aside, destination); !put_back) {
        return put_back;
      }
      notes.push_back(name_of(destination) + " put back from " + name_of(aside));
    } else if (at_aside) {
      notes.push_back(left_alone(aside, "a file this update set aside"));
    }
  }
  const auto at_staged = ops.symlink_metadata(staged);
  if (!staged_ours || !at_staged) return {};
  // Copies not named yet were being made when the run ended: the name was free when picked.
  if (pair.made && !is_made(at_staged, pair)) {
    notes.push_back(left_alone(staged, "the copy this update made"));
    return {};
  }
  if (auto removed = ops.remove_file(staged); !removed) return removed;
  notes.push_back("unfinished " + name_of(staged) + " deleted");
  return {};
}

// A journal's new record: put over the record once the swap committed, deleted before; a
// trial's, which set the installed one aside, is undone as a pair.
os::Status settle_record(const Journal& journal, FileOps& ops, const RetryPolicy& retry,
                         std::vector<std::string>& notes) {
  if (!journal.record) return {};
  if (const auto entry = record_entry(journal); entry && !journal.committed) {
    return undo_pair(*entry, true, false, ops, retry, notes);
  }
  const path staged = *journal.record;
  // A journal that wrote down the staged record takes only that file for it.
  if (const auto at_staged = ops.symlink_metadata(staged);
      at_staged && journal.record_made && !is_identity(at_staged, journal.record_made)) {
    notes.push_back(left_alone(staged, "the record this update staged"));
    return {};
  }
  if (journal.committed) {
    const bool was_staged = ops.symlink_metadata(staged).has_value();
    if (auto placed = place_record(ops, *journal.record); !placed) return placed;
    if (was_staged && !ops.symlink_metadata(staged)) {
      notes.push_back(name_of(record_of_copy(staged)) + " put in place");
    }
    return {};
  }
  return drop_staged(ops, *journal.record, notes);
}

// An earlier version's journal names no copy, so a pair that is both placed and set aside (its
// staged name gone) cannot be undone without taking a file nothing shows to be this update's.
// When some pairs stand so and others do not, the others are finished forward from their
// staged copies, which deletes nothing: every file ends new and the set-aside ones stay. Where
// that cannot be done either, nothing is changed and the journal stays.
os::Status finish_mixed_legacy(const Journal& journal, FileOps& ops, const RetryPolicy& retry,
                               std::vector<std::string>& notes) {
  if (!journal.legacy || journal.committed) return {};
  std::vector<const JournalEntry*> rest;
  std::string placed;
  for (const auto& pair : journal.pairs) {
    if (ops.symlink_metadata(pair.destination) && ops.symlink_metadata(pair.aside) &&
        !ops.symlink_metadata(pair.staged)) {
      placed +=
          (placed.empty() ? "" : ", ") + name_of(pair.destination) + " and " + name_of(pair.aside);
    } else {
      rest.push_back(&pair);
    }
  }
  if (placed.empty() || rest.empty()) return {};
  for (const auto* pair : rest) {
    if (!ops.symlink_metadata(pair->staged) ||
        (ops.symlink_metadata(pair->destination) && ops.symlink_metadata(pair->aside))) {
      return std::unexpected(os::IoError::custom(
          os::ErrorKind::Other,
          "an update stopped part way under an earlier version, whose journal cannot show which "
          "files it made: " +
              placed + " left where they stand, and nothing else was changed"));
    }
  }
  for (const auto* pair : rest) {
    if (ops.symlink_metadata(pair->destination)) {
      if (auto aside = rename_with_retries(ops, retry, pair->destination, pair->aside); !aside) {
        return aside;
      }
    }
    if (auto in = rename_with_retries(ops, retry, pair->staged, pair->destination); !in) return in;
    notes.push_back(name_of(pair->destination) + " put in place from " + name_of(pair->staged));
  }
  return {};
}

}  // namespace

os::Status drop_staged(FileOps& ops, const path& name, std::vector<std::string>& notes) {
  const path staged = name;
  if (!ops.symlink_metadata(staged)) return {};
  if (auto removed = ops.remove_file(staged); !removed) return removed;
  notes.push_back("unfinished " + name_of(staged) + " deleted");
  return {};
}

os::Status undo_pairs(const std::vector<JournalEntry>& pairs, const std::vector<bool>& staged_ours,
                      FileOps& ops, const RetryPolicy& retry, std::vector<std::string>& notes,
                      bool legacy) {
  std::string not_undone;
  std::optional<os::IoError> first_error;
  for (std::size_t i = pairs.size(); i-- > 0;) {
    const bool ours = i >= staged_ours.size() || staged_ours[i];
    if (auto undone = undo_pair(pairs[i], ours, legacy, ops, retry, notes); !undone) {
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
    const path file = name;
    if (!ops.symlink_metadata(file)) continue;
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
  if (!ops.holds_update_lock()) {
    report.outcome = std::unexpected(not_locked(ops));
    return report;
  }
  auto journal = read_journal(ops);
  if (!journal) {
    report.outcome = std::unexpected(journal.error());
    return report;
  }
  if (!*journal) return report;
  const Journal& found = **journal;
  if (auto whole = finish_mixed_legacy(found, ops, retry, report.notes); !whole) {
    report.outcome = whole;
    return report;
  }
  std::vector<path> leftovers = found.leftovers;
  if (found.committed) {
    for (const auto& pair : found.pairs) {
      // Only the installed file, where the journal wrote it down, is deleted as set aside.
      const auto at_aside = ops.symlink_metadata(pair.aside);
      if (!pair.kept || is_identity(at_aside, pair.kept)) {
        leftovers.push_back(pair.aside);
      } else if (at_aside) {
        report.notes.push_back(left_alone(pair.aside, "a file this update set aside"));
      }
    }
    if (found.record_aside) leftovers.push_back(*found.record_aside);
  } else if (auto undone = undo_pairs(found.pairs, {}, ops, retry, report.notes, found.legacy);
             !undone) {
    report.outcome = undone;
    return report;
  }
  if (auto settled = settle_record(found, ops, retry, report.notes); !settled) {
    report.outcome = settled;
    return report;
  }
  report.then = found.then;
  const auto kept = delete_leftovers(leftovers, ops, report.notes);
  if (found.committed && found.pairs.empty() && kept == found.leftovers && !found.record) {
    return report;
  }
  report.outcome = settle_journal(kept, found.then, ops);
  return report;
}

RepairReport repair_interrupted_swap(const path& folder) {
  FileOps ops(folder);
  if (auto locked = lock_for_update(ops); !locked) return RepairReport{{}, locked, {}};
  return repair_interrupted_swap(ops, RetryPolicy{});
}

}  // namespace quill::updater
