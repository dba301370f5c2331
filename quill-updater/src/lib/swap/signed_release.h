#pragma once
// A swap's side of signed releases: the trusted key of an install, the release's signed list
// read and verified before anything changes, and each staged copy's own bytes checked against
// it before the commit. Without a trusted key nothing is checked.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"
#include "release/sha256.h"
#include "release/sha256_sums.h"
#include "release/signed_sums.h"
#include "transaction/file_ops.h"
#include "transaction/release_record.h"
#include "transaction/replace_pair.h"

namespace quill::updater {

// The release's list once verified, when the install has a trusted key: the key built into
// the finisher, else the quill-release.pub of the swap folder `ops` opened (read through it,
// so for a privileged run only a key the user cannot change counts). No key: nullopt. A key or
// a list that fails, a list without its signing time, or one signed before the installed
// release (release_record.h) is an error whose text ends in "; nothing was changed". `record`:
// the install's record; an AppImage's own, when it has none yet, is the folder's shared one,
// which an earlier version kept for every AppImage there.
os::Result<std::optional<SignedList>> signed_release_list(
    FileOps& ops, const std::filesystem::path& release_dir,
    const std::filesystem::path& record = std::filesystem::path(kRecordName));

// A release is taken whole: a file its list names and the swap would replace (`installed`:
// whether the install has the file the name goes to) must be in the release folder. The first
// that is not fails, naming it.
os::Status require_whole(const Sha256Sums& list, const std::filesystem::path& release_dir,
                         const std::function<bool(const std::filesystem::path&)>& installed);

// The names a signed release keeps for itself, never installed as release files.
bool is_signature_file(const std::filesystem::path& name);

// Gives `pair` the digest the list names for its source's file name, where it names one.
void take_signed_digest(const Sha256Sums& list, ReplacePair& pair);
// Every pair to install must have one: the first that has none fails, as not listed.
os::Status require_listed(const std::vector<ReplacePair>& pairs);

// A key the release brings (a pair whose destination is quill-release.pub, with its signed
// digest) must read as a minisign public key: installed, a key that does not would refuse every
// later release. The first that does not fails, before any change.
os::Status require_readable_keys(const std::vector<ReplacePair>& pairs, FileOps& ops);

}  // namespace quill::updater
