#pragma once
// The record of a release that did not start on this machine and was undone, kept in the swap
// folder under a name no release file is ever installed as, so that the same release offered
// again is refused before anything changes instead of being taken, failing and undone again in
// a loop. It names the release by what the swap can tell it by (a signed release's signing
// time and list, an unsigned one's files: swap/release_identity.h) and says when it was undone.
// A release that lands clears it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/error.h"
#include "release/signing_time.h"
#include "transaction/file_ops.h"

namespace quill::updater {

// Reserved (journal.h's is_reserved_name), with the name it is written under first.
inline constexpr std::string_view kUndoneReleaseName = ".quill-undone-release";
inline constexpr std::string_view kUndoneReleaseTempName = ".quill-undone-release.tmp";

struct UndoneRelease {
  std::string release;    // the identity, one line of printable text
  SigningTime undone_at;  // seconds since 1970-01-01 UTC
  bool operator==(const UndoneRelease&) const = default;
};

std::string undone_release_text(const UndoneRelease& undone);
// Absent unless `text` is a whole record.
std::optional<UndoneRelease> parse_undone_release(std::string_view text);

// The record in `ops`' folder; absent when there is none, or when what stands there is not a
// whole record (it is left alone, and refuses nothing).
std::optional<UndoneRelease> read_undone_release(FileOps& ops);
// Written whole under a second name and renamed over the record.
os::Status write_undone_release(const UndoneRelease& undone, FileOps& ops);
// Deletes the record, when there is one.
os::Status clear_undone_release(FileOps& ops);

}  // namespace quill::updater
