#pragma once
// What a swap in progress has written down before its first change: for each pair, the names
// of its destination, staged copy and set-aside file, and before its first rename the identity
// of each staged copy. The next run, the user's or the one with more rights, finds it in the
// folder of the files it names and acts on those names alone, and moves or deletes a file
// there only when it is the one the swap made or set aside.
// It is written whole under a second name and renamed into place, so it is never read half.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"
#include "os/fs.h"
#include "transaction/file_ops.h"

namespace quill::updater {

// What tells one file from another on its volume (device and inode; volume serial and file
// index): a name can be given to any file, an identity only to the one.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity identity_of(const os::FileInfo& info);

// File names within the journal's folder.
struct JournalEntry {
  std::filesystem::path destination;
  std::filesystem::path staged;
  std::filesystem::path aside;
  // The staged copy this run made, written down once every copy is staged and before the
  // first rename: only that file is ever taken off the destination or deleted as ours.
  std::optional<FileIdentity> made{};
  // The installed file, written down with the copies: after the commit only that file is
  // deleted from the set-aside name.
  std::optional<FileIdentity> kept{};
};

// What remains to be done after a tree swap's commit; a later run finishes it.
struct FollowUps {
  bool refresh_short_name_copy = false;      // qil.exe copied again from quill.exe
  std::optional<std::string> stamp_version;  // the bundle's Info.plist given this version
  // The stamp's temporary file in the bundle's Contents folder, named before it is written.
  std::optional<std::filesystem::path> stamp_temp{};
  bool empty() const { return !refresh_short_name_copy && !stamp_version; }
  bool operator==(const FollowUps&) const = default;
};

struct Journal {
  // Before the commit a swap is undone; after it, only its set-aside files are left to delete.
  bool committed = false;
  std::vector<JournalEntry> pairs;
  // Set-aside files of earlier swaps that could not be deleted yet (a program running from one).
  std::vector<std::filesystem::path> leftovers;
  FollowUps then;
  // A signed release's new record (release_record.h), staged under this name and renamed over
  // the record once committed; a repair drops it before the commit and puts it in place after.
  std::optional<std::filesystem::path> record{};
  // The staged record's identity, and on trial the name the installed record is set aside
  // under: the record is then undone as a pair is.
  std::optional<FileIdentity> record_made{};
  std::optional<std::filesystem::path> record_aside{};
  // Written by the earlier version, which named no copy: its renames may have begun without
  // any identity written down.
  bool legacy = false;
  // Committed, with the set-aside files (and the record's, above) kept until the new program
  // has started: a run that ends meanwhile saw no failure, so the next one finishes it forward.
  // Its undo is this journal made uncommitted again, which every repair then undoes.
  bool on_trial = false;
};

// The journal of the swaps in `folder`, and the name it is written under first. Both are the
// finisher's own: never a program file of the install.
std::filesystem::path journal_path(const std::filesystem::path& folder);
bool is_journal_name(const std::filesystem::path& name);
// The name of the update lock's file in a swap folder (os/folder_lock.h), reserved as the
// journal's are: never a program file, never in a journal.
std::filesystem::path update_lock_name();
// The finisher's own names in a swap folder: the journal and its temporary name, the lock, the
// record and its staged names, in every letter case where the system folds it (Windows,
// macOS). Never installed from a release, replaced or waited on.
bool is_reserved_name(const std::filesystem::path& name);
// Whether `name` names one file of a folder: not empty, ".", ".." nor holding a separator of
// either system.
bool is_one_file_name(const std::filesystem::path& name);
// Whether a file name can be written down and read back as itself: no control character, no
// separator of either system, not "." or "..", not the journal's, the lock's or the record's own.
bool journal_can_name(const std::filesystem::path& name);

std::string journal_text(const Journal& journal);
// Absent when `text` is not a whole journal, or names a file outside its folder.
std::optional<Journal> parse_journal(std::string_view text);

// The journal in `ops`' folder: absent when there is none; an invalid-data error for a file in
// its place that is not one (it is left alone).
os::Result<std::optional<Journal>> read_journal(FileOps& ops);
// Replaces the journal in `ops`' folder with `journal`, durably, before returning.
os::Status write_journal(const Journal& journal, FileOps& ops);
// The record as one of the journal's pairs, for its undo; absent unless it was set aside.
std::optional<JournalEntry> record_entry(const Journal& journal);
// Writes what is left of a committed swap (its leftovers, the steps still to do, a record not
// yet in place) or, with nothing left, deletes the journal.
os::Status settle_journal(std::vector<std::filesystem::path> leftovers, const FollowUps& then,
                          FileOps& ops,
                          const std::optional<std::filesystem::path>& record = std::nullopt);

}  // namespace quill::updater
