#include "transaction/replace_files.h"

#include <optional>
#include <set>
#include <utility>

#include "os/text.h"
#include "release/release_check.h"
#include "release/sha256.h"
#include "release/signed_sums.h"
#include "transaction/free_names.h"
#include "transaction/journal.h"
#include "transaction/release_record.h"
#include "transaction/repair.h"
#include "transaction/replace_plan.h"
#include "transaction/update_lock.h"

namespace quill::updater {
namespace {

using std::filesystem::path;

os::IoError invalid(std::string message) {
  return os::IoError::custom(os::ErrorKind::InvalidInput, std::move(message));
}

// Every destination lies in `folder`, the journal's place.
os::Status check_folder(const std::vector<ReplacePair>& pairs, const path& folder) {
  for (const auto& pair : pairs) {
    if (comparable_path(pair.destination.parent_path()) != comparable_path(folder)) {
      return std::unexpected(
          invalid("replacements in more than one folder: " + os::display_text(pair.destination)));
    }
  }
  return {};
}

// Whether `digest`, of the staged copy's own bytes, is `pair`'s signed digest.
os::Status check_staged_digest(const ReplacePair& pair, const Sha256Digest& digest) {
  if (digest == *pair.signed_digest) return {};
  // The rollback says whether it left everything as it was.
  return std::unexpected(os::IoError::custom(
      os::ErrorKind::InvalidData, mismatch(os::display_text(pair.source.filename())).reason));
}

// Every destination is replaced by a rename of a whole, flushed copy, so that at any moment
// each name holds the old or the new file; only between setting a destination aside and
// renaming its new copy in is the name briefly missing. The journal, written before the first
// change, lets a later run undo the swap until the commit, and finish it after.
class Transaction {
 public:
  Transaction(const std::vector<ReplacePair>& pairs, FileOps& ops, const RetryPolicy& retry,
              const FollowUps& then, std::optional<SigningTime> signed_at, bool on_trial,
              const path& record)
      : pairs_(pairs),
        folder_(ops.folder()),
        ops_(ops),
        retry_(retry),
        then_(then),
        signed_at_(signed_at),
        on_trial_(on_trial),
        record_(record) {}

  os::Status run() {
    // An earlier swap here was mended before; what it could not delete, and the steps it
    // left to do, are carried.
    auto earlier = read_journal(ops_);
    if (!earlier) return std::unexpected(earlier.error());
    if (*earlier) {
      if (!(*earlier)->committed || !(*earlier)->pairs.empty() || (*earlier)->record) {
        return std::unexpected(os::IoError::custom(
            os::ErrorKind::InvalidData,
            "an interrupted swap in " + os::display_text(folder_) + " is not mended yet"));
      }
      journal_.leftovers = (*earlier)->leftovers;
      journal_.then = (*earlier)->then;
    }
    carried_then_ = journal_.then;

    NamePicker names(ops_, reserved_names());
    for (const auto& pair : pairs_) {
      journal_.pairs.push_back({pair.destination.filename(), names.staging_name(pair.destination),
                                names.aside_name(pair.destination)});
    }
    const path& record = record_;
    if (signed_at_) journal_.record = names.staging_name(record);
    // On trial the installed record is set aside as the files are, for the undo.
    if (signed_at_ && on_trial_ && ops_.symlink_metadata(record)) {
      journal_.record_aside = names.aside_name(record);
    }
    if (auto written = write_journal(journal_, ops_); !written) return written;
    if (auto staged = stage_new_record(); !staged) return roll_back(staged.error());

    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      const path& staged = journal_.pairs[i].staged;
      // A name taken since it was picked is not ours to delete; the copy refuses it.
      staged_ours_.push_back(!ops_.symlink_metadata(staged));
      // The copy's own bytes, which only this run changes from now on: never the release's
      // again, which could have changed meanwhile.
      const bool verified = pairs_[i].signed_digest.has_value();
      std::optional<Sha256Hasher> hasher;
      if (verified) hasher.emplace();
      const os::PieceSink hash = [&](std::string_view piece) { hasher->update(piece); };
      if (auto copied = ops_.copy_file(pairs_[i].source, staged, pairs_[i].permissions,
                                       verified ? &hash : nullptr);
          !copied) {
        return roll_back(copied.error());
      }
      if (verified) {
        const auto digest = hasher->finish();
        if (!digest) return roll_back(digest.error(), true);
        if (auto checked = check_staged_digest(pairs_[i], *digest); !checked) {
          return roll_back(checked.error(), true);
        }
      }
    }
    // Flushed only once all are written, so that the file system can commit them together;
    // every copy is on disk before any rename can expose it.
    for (const auto& names_of : journal_.pairs) {
      if (auto flushed = ops_.flush_file(names_of.staged); !flushed) {
        return roll_back(flushed.error());
      }
    }
    if (auto named = name_copies(); !named) return roll_back(named.error());
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      const auto& names_of = journal_.pairs[i];
      const path& destination = names_of.destination;
      if (auto set_aside = rename_with_retries(ops_, retry_, destination, names_of.aside);
          !set_aside) {
        return roll_back(set_aside.error());
      }
      if (auto placed = rename_with_retries(ops_, retry_, names_of.staged, destination); !placed) {
        return roll_back(placed.error());
      }
    }
    // The new names must be on disk before the commit is written down.
    if (auto flushed = ops_.flush_folder(); !flushed) return roll_back(flushed.error());
    journal_.committed = true;
    journal_.on_trial = on_trial_;
    journal_.then = then_;
    if (auto committed = write_journal(journal_, ops_); !committed) {
      return roll_back(committed.error());
    }
    // Everything set aside stays until the trial ends; a record not in place yet is put there
    // then, as after any interruption.
    if (on_trial_) {
      if (journal_.record_aside &&
          rename_with_retries(ops_, retry_, record, *journal_.record_aside)) {
        (void)place_record(ops_, *journal_.record);
      }
      return {};
    }
    // The record changes with the files it describes: a record that could not be put in place
    // stays listed, and the next run's repair puts it there.
    const bool record_placed = !journal_.record || place_record(ops_, *journal_.record);
    // A set-aside file still in use (a running program) stays in the journal for a later run.
    std::vector<path> asides = journal_.leftovers;
    for (const auto& pair : journal_.pairs) asides.push_back(pair.aside);
    std::vector<std::string> notes;
    (void)settle_journal(delete_leftovers(asides, ops_, notes), then_, ops_,
                         record_placed ? std::nullopt : journal_.record);
    return {};
  }

 private:
  // Each staged copy's identity in the journal before the first rename, so that a later run
  // takes off a destination only the file this run made.
  // The installed files' identities go with them: after the commit a repair deletes from a
  // set-aside name only the file that was installed. A volume that gives no file an identity
  // (index 0: some network and FAT volumes) could not tell this run's files from the user's
  // after an interruption, so nothing is renamed there.
  os::Status name_copies() {
    const auto identity = [&](const path& name) -> os::Result<FileIdentity> {
      const auto info = ops_.symlink_metadata(name);
      if (!info) return std::unexpected(info.error());
      if (info->index == 0) {
        return std::unexpected(os::IoError::custom(
            os::ErrorKind::Other,
            "the install's volume gives its files no identity (" + os::display_text(name) +
                "), so an interrupted update could not be told from files of your own"));
      }
      return identity_of(*info);
    };
    for (std::size_t i = 0; i < journal_.pairs.size(); ++i) {
      auto& names_of = journal_.pairs[i];
      const auto made = identity(names_of.staged);
      if (!made) return std::unexpected(made.error());
      names_of.made = *made;
      // A destination that is not there fails at its rename, after the wait for a held one.
      if (ops_.symlink_metadata(names_of.destination)) {
        const auto kept = identity(names_of.destination);
        if (!kept) return std::unexpected(kept.error());
        names_of.kept = *kept;
      }
    }
    if (journal_.record) {
      const auto made = identity(*journal_.record);
      if (!made) return std::unexpected(made.error());
      journal_.record_made = *made;
    }
    return write_journal(journal_, ops_);
  }

  // Destinations and sources in the folder: no staged or set-aside name may be one of them,
  // whether the file is there yet or not.
  std::set<path::string_type> reserved_names() const {
    std::set<path::string_type> reserved;
    const path folder = comparable_path(folder_);
    for (const auto& pair : pairs_) {
      for (const auto& file : {pair.source, pair.destination}) {
        const path compared = comparable_path(file);
        if (compared.parent_path() == folder) reserved.insert(compared.filename().native());
      }
    }
    return reserved;
  }

  // The new record, written whole before any file changes; a name taken meanwhile is not ours.
  os::Status stage_new_record() {
    if (!journal_.record) return {};
    record_staged_ours_ = !ops_.symlink_metadata(*journal_.record);
    return stage_record(ops_, *journal_.record, *signed_at_);
  }

  // `say_unchanged`: a refused release says so once everything is back as it was.
  os::Status roll_back(os::IoError error, bool say_unchanged = false) {
    std::vector<std::string> notes;
    auto undone = undo_pairs(journal_.pairs, staged_ours_, ops_, retry_, notes);
    if (undone && journal_.record && record_staged_ours_) {
      undone = drop_staged(ops_, *journal_.record, notes);
    }
    if (!undone) {
      // The journal stays: the next run finishes the rollback.
      return std::unexpected(
          os::IoError::custom(error.kind(), error.display() + "; " + undone.error().display()));
    }
    (void)settle_journal(journal_.leftovers, carried_then_, ops_);
    if (say_unchanged) {
      return std::unexpected(
          os::IoError::custom(error.kind(), error.display() + std::string(kNothingChanged)));
    }
    return std::unexpected(std::move(error));
  }

  const std::vector<ReplacePair>& pairs_;
  path folder_;
  FileOps& ops_;
  const RetryPolicy& retry_;
  FollowUps then_;          // listed at the commit
  FollowUps carried_then_;  // an earlier swap's, kept if this one is undone
  std::optional<SigningTime> signed_at_;
  bool on_trial_;
  path record_;  // the record's name in the folder
  Journal journal_;
  std::vector<bool> staged_ours_;  // per pair, from its copy on
  bool record_staged_ours_ = false;
};

}  // namespace

os::Status replace_files(const CheckedPlan& plan, FileOps& ops, const RetryPolicy& retry,
                         const FollowUps& then, std::optional<SigningTime> signed_at, bool on_trial,
                         const path& record) {
  if (!ops.holds_update_lock()) return std::unexpected(not_locked(ops));
  const auto& pairs = plan.admitted();
  if (pairs.empty()) return {};
  if (auto checked = check_folder(pairs, ops.folder()); !checked) return checked;
  return Transaction(pairs, ops, retry, then, signed_at, on_trial, record).run();
}

os::Status replace_files(const std::vector<ReplacePair>& pairs, FileOps& ops,
                         const RetryPolicy& retry, std::optional<SigningTime> signed_at,
                         bool on_trial, const path& record) {
  if (!ops.holds_update_lock()) return std::unexpected(not_locked(ops));
  if (pairs.empty()) return {};
  if (auto checked = check_folder(pairs, ops.folder()); !checked) return checked;
  const CheckedPlan plan = check_plan(pairs, ops);
  // A list not admitted whole would lose a file that one of its pairs needs.
  if (!plan.refused().empty()) {
    return std::unexpected(invalid("conflicting replacement of " +
                                   os::display_text(plan.refused().front().destination)));
  }
  return replace_files(plan, ops, retry, {}, signed_at, on_trial, record);
}

os::Status replace_files(const std::vector<ReplacePair>& pairs) {
  if (pairs.empty()) return {};
  const path folder = pairs.front().destination.parent_path();
  FileOps ops(folder.empty() ? path(".") : folder);
  if (auto locked = lock_for_update(ops); !locked) return locked;
  if (auto repaired = repair_interrupted_swap(ops, RetryPolicy{}); !repaired.outcome) {
    return repaired.outcome;
  }
  return replace_files(pairs, ops, RetryPolicy{});
}

os::Status replace_file(const path& source, const path& destination) {
  return replace_files({ReplacePair{source, destination}});
}

}  // namespace quill::updater
