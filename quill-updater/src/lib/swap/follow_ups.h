#pragma once
// The steps after a tree swap's commit: qil.exe copied again from the new quill.exe, and a
// bundle's Info.plist given the release's version. The committed journal lists them until each
// is done or has failed, so that a run that ends between them leaves them to the next run.

#include <string>
#include <vector>

#include "transaction/file_ops.h"
#include "transaction/journal.h"
#include "transaction/repair.h"

namespace quill::updater {

inline constexpr const char* kMainExecutable = "quill.exe";
inline constexpr const char* kShortNameCopy = "qil.exe";

// Whether a swap in `ops`' folder that placed quill.exe also refreshes qil.exe: only where
// that already is a file of its own.
bool has_short_name_copy(FileOps& ops);
// Whether `destination`, an installed file of `ops`' folder, is quill.exe as the file system
// names it: that name exactly, or another spelling of it that the file system takes for the
// same file (any letter case on Windows).
bool is_main_executable(const std::filesystem::path& destination, FileOps& ops);

// The journal in `ops`' folder made to list `then` (its leftovers kept); a journal of a swap
// still to mend is left alone.
os::Status list_follow_ups(const FollowUps& then, FileOps& ops);

// Does what `then` lists, in order, rewriting the journal after each step; one note per step,
// as the swap reports it. `contents`: the bundle's Contents folder, where there is one.
std::vector<std::string> finish_follow_ups(FollowUps then, FileOps& ops, FileOps* contents,
                                           const RetryPolicy& retry);

// What an interrupted swap left in `ops`' folder mended (repair.h), then the steps its
// committed journal still lists done; every note in the report.
RepairReport mend_interrupted_swap(FileOps& ops, FileOps* contents, const RetryPolicy& retry);

}  // namespace quill::updater
