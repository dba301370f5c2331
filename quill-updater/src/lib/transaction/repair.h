#pragma once
// Mending what an interrupted swap left, from its journal alone: a swap that had not committed
// is undone (every destination gets its set-aside file back, every staged copy goes), one that
// had committed gets its set-aside files deleted. A file is taken off a destination only when
// it is the staged copy the journal names by its identity: a file planted at a set-aside name
// never replaces the installed one. Without a journal nothing is touched: a
// file named like a staged or set-aside one may well be the user's. A rename made in two
// halves (a second name, then the first removed) and stopped between them is known by the two
// names being one file.

#include <filesystem>
#include <string>
#include <vector>

#include "os/error.h"
#include "transaction/file_ops.h"
#include "transaction/journal.h"

namespace quill::updater {

struct RepairReport {
  std::vector<std::string> notes;  // one per file, for the log
  os::Status outcome;              // a swap that could not be undone: its journal stays
  FollowUps then;                  // what the committed journal still lists (follow_ups.h)
};

// Acts on the journal in `ops`' folder, the folder of the files a swap replaces.
RepairReport repair_interrupted_swap(FileOps& ops, const RetryPolicy& retry);
RepairReport repair_interrupted_swap(const std::filesystem::path& folder);

// Undoes the journal's pairs in `ops`' folder, last first, whatever point each had reached:
// the destination gets its set-aside file back (a new copy in its place goes back to its
// staged name first: nothing that appeared there meanwhile is replaced) and the staged copy is
// deleted. Only the copy a pair names (`made`) is taken off a destination or, once named,
// deleted; a set-aside file goes back only to an empty destination. `staged_ours`: per pair,
// whether its staged name may be deleted. `legacy`: the pairs of an earlier version's journal,
// which may have been set aside without naming their copies. Fails naming the destinations
// that could not be put back.
os::Status undo_pairs(const std::vector<JournalEntry>& pairs, const std::vector<bool>& staged_ours,
                      FileOps& ops, const RetryPolicy& retry, std::vector<std::string>& notes,
                      bool legacy = false);

// Deletes the staged file `name` of `ops`' folder, if it is there.
os::Status drop_staged(FileOps& ops, const std::filesystem::path& name,
                       std::vector<std::string>& notes);

// Deletes each file of `names` in `ops`' folder that is still there; those that cannot be
// deleted are returned.
std::vector<std::filesystem::path> delete_leftovers(const std::vector<std::filesystem::path>& names,
                                                    FileOps& ops, std::vector<std::string>& notes);

}  // namespace quill::updater
