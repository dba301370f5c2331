#include "repair.h"

#include "os/fs.h"
#include "os/text.h"

namespace quill::updater {

using std::filesystem::path;

namespace {

std::string name_of(const path& file) { return os::display_text(file.filename()); }

bool is_there(const path& file) { return os::symlink_metadata(file).has_value(); }

// One pair back to how it was; the error of the rename that could not be made.
os::Status undo_pair(const path& folder, const JournalEntry& pair, bool staged_ours, FileOps& ops,
                     const RetryPolicy& retry, std::vector<std::string>& notes) {
  const path destination = folder / pair.destination;
  const path staged = folder / pair.staged;
  const path aside = folder / pair.aside;
  if (is_there(aside)) {
    // The staged copy is gone only by being renamed into place: what stands there is ours.
    if (!is_there(staged) && is_there(destination)) {
      if (auto back = rename_with_retries(ops, retry, destination, staged); !back) return back;
    }
    if (!is_there(destination)) {
      if (auto put_back = rename_with_retries(ops, retry, aside, destination); !put_back) {
        return put_back;
      }
      notes.push_back(name_of(destination) + " put back from " + name_of(aside));
    }
  }
  if (staged_ours && is_there(staged)) {
    if (auto removed = ops.remove_file(staged); !removed) return removed;
    notes.push_back("unfinished " + name_of(staged) + " deleted");
  }
  return {};
}

}  // namespace

os::Status undo_pairs(const path& folder, const std::vector<JournalEntry>& pairs,
                      const std::vector<bool>& staged_ours, FileOps& ops, const RetryPolicy& retry,
                      std::vector<std::string>& notes) {
  std::string not_undone;
  std::optional<os::IoError> first_error;
  for (std::size_t i = pairs.size(); i-- > 0;) {
    const bool ours = i >= staged_ours.size() || staged_ours[i];
    if (auto undone = undo_pair(folder, pairs[i], ours, ops, retry, notes); !undone) {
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

std::vector<path> delete_leftovers(const path& folder, const std::vector<path>& names, FileOps& ops,
                                   std::vector<std::string>& notes) {
  std::vector<path> kept;
  for (const auto& name : names) {
    const path file = folder / name;
    if (!is_there(file)) continue;
    if (ops.remove_file(file)) {
      notes.push_back("leftover " + name_of(file) + " deleted");
    } else if (is_there(file)) {
      kept.push_back(name);
    }
  }
  return kept;
}

RepairReport repair_interrupted_swap(const path& folder, FileOps& ops, const RetryPolicy& retry) {
  RepairReport report;
  auto journal = read_journal(folder);
  if (!journal) {
    report.outcome = std::unexpected(journal.error());
    return report;
  }
  if (!*journal) return report;
  const Journal& found = **journal;
  std::vector<path> leftovers = found.leftovers;
  if (found.committed) {
    for (const auto& pair : found.pairs) leftovers.push_back(pair.aside);
  } else if (auto undone = undo_pairs(folder, found.pairs, {}, ops, retry, report.notes); !undone) {
    report.outcome = undone;
    return report;
  }
  const auto kept = delete_leftovers(folder, leftovers, ops, report.notes);
  if (found.pairs.empty() && kept == found.leftovers) return report;  // nothing changed
  report.outcome = settle_journal(folder, kept, ops);
  return report;
}

RepairReport repair_interrupted_swap(const path& folder) {
  FileOps ops;
  return repair_interrupted_swap(folder, ops, RetryPolicy{});
}

}  // namespace quill::updater
