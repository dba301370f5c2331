/*
 * Decides by its signed list of digests whether a release may be installed. signed_release_list
 * checks the list with the install's key, then holds its signing time against the clock and the
 * recorded release; without a key the release counts as unsigned and none of this is done.
 * take_signed_digest copies digests from the list into the pairs, and must run before
 * require_listed and require_readable_keys, which refuse pairs that lack the digest they need.
 * require_whole looks the other way, for listed files that the release does not bring.
 */
#include "swap/signed_release.h"

#include <chrono>

#include "os/fs.h"
#include "os/text.h"
#include "release/minisign.h"
#include "release/release_check.h"
#include "release/release_key.h"
#include "release/signed_sums.h"
#include "transaction/journal.h"
#include "transaction/release_record.h"

namespace quill::updater {
namespace {

using std::filesystem::path;

// Gives each refusal the kind InvalidData, so that a caller can tell a bad release from an install
// that could not be read.
os::IoError refused(const ReleaseCheckError& error) {
  return os::IoError::custom(os::ErrorKind::InvalidData,
                             error.reason + std::string(kNothingChanged));
}

// A file of the release that must be there; its absence or a read failure is the release's
// fault, not a want of rights.
os::Result<std::string> read_release_part(FileOps& ops, const path& release_dir,
                                          std::string_view name) {
  auto content = ops.read_release_file(release_dir / path(name));
  if (content) return content;
  const bool missing = content.error().kind() == os::ErrorKind::NotFound;
  return std::unexpected(
      refused({missing ? ReleaseFault::Missing : ReleaseFault::Unreadable,
               missing ? "the release has no " + std::string(name)
                       : std::string(name) + " could not be read: " + content.error().display()}));
}

// The install's key: none when its file is not there.
os::Result<std::optional<std::string>> install_key(FileOps& ops) {
  // A built-in key wins, and the key file is then not looked at. A file that exists but cannot be
  // read is an error, not "no key", since that would make the release count as unsigned.
  if (auto built_in = built_in_release_key()) return std::move(*built_in);
  const path file(kReleaseKeyName);
  if (!ops.symlink_metadata(file)) return std::nullopt;
  auto key = ops.read_file(file);
  if (!key) {
    // Its kind is kept: an install the user cannot read is read again with authorisation.
    return std::unexpected(os::IoError::custom(
        key.error().kind(), std::string(kReleaseKeyName) + " could not be read: " +
                                key.error().display() + std::string(kNothingChanged)));
  }
  return std::move(*key);
}

}  // namespace

os::Result<std::optional<SignedList>> signed_release_list(FileOps& ops, const path& release_dir,
                                                          const path& record) {
  const auto key = install_key(ops);
  if (!key) return std::unexpected(key.error());
  // An empty result is a success: it tells the caller that there is no key to check against.
  if (!*key) return std::nullopt;
  const path dir = release_dir.empty() ? path(".") : release_dir;
  auto sums = read_release_part(ops, dir, kSumsName);
  if (!sums) return std::unexpected(sums.error());
  auto signature = read_release_part(ops, dir, kSumsSignatureName);
  if (!signature) return std::unexpected(signature.error());
  // The signing time used below comes out of this check, so it is not looked at before the
  // signature has been verified.
  auto list = verify_signed_release(**key, *sums, *signature);
  if (!list) return std::unexpected(refused(list.error()));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The leeway is 86400 seconds: with a clock at 1000000000, a time of 1000086400 is still taken
  // and 1000086401 is refused.
  if (auto before_now = check_not_after(list->signed_at, now); !before_now) {
    return std::unexpected(refused(before_now.error()));
  }
  auto recorded = read_release_record(ops, record);
  // A `record` other than the usual one may hold nothing yet; the usual record is then asked, so
  // that the check for an older release still has a time to compare with.
  if (recorded && !*recorded && record != path(kRecordName)) {
    recorded = read_release_record(ops, path(kRecordName));
  }
  if (!recorded) return std::unexpected(recorded.error());
  if (auto newer = check_not_older(list->signed_at, *recorded); !newer) {
    return std::unexpected(refused(newer.error()));
  }
  return std::move(*list);
}

os::Status require_whole(const Sha256Sums& list, const path& release_dir,
                         const std::function<bool(const path&)>& installed) {
  const path dir = release_dir.empty() ? path(".") : release_dir;
  // Only presence is checked here, not content. A listed file that is missing is no fault unless
  // `installed` says that the install has it, and `installed` is asked only about names that
  // passed the other tests.
  for (const auto& [listed, digest] : list) {
    const path name = os::path_from_arg(listed);
    // A name no swap installs (a folder's, the finisher's own) is another platform's file.
    if (!is_one_file_name(name) || is_reserved_name(name) || is_signature_file(name) ||
        !installed(name)) {
      continue;
    }
    if (!os::regular_file_info(dir / name)) {
      return std::unexpected(refused(
          {ReleaseFault::Incomplete, "the release has no " + listed + ", which the signed " +
                                         std::string(kSumsName) + " lists and the install has"}));
    }
  }
  return {};
}

// install_key may read this file on a later run, and a key that cannot be parsed would then fail
// each release, so it is tried before it is installed.
os::Status require_readable_keys(const std::vector<ReplacePair>& pairs, FileOps& ops) {
  for (const auto& pair : pairs) {
    if (os::display_text(pair.destination.filename()) != kReleaseKeyName) continue;
    const std::string name = "the release's " + std::string(kReleaseKeyName);
    const auto key = ops.read_release_file(pair.source);
    if (!key) {
      return std::unexpected(refused(
          {ReleaseFault::Unreadable, name + " could not be read: " + key.error().display()}));
    }
    // What is read here is what will be installed: the staged copy must have the same digest.
    Sha256Hasher hasher;
    hasher.update(*key);
    const auto digest = hasher.finish();
    // A pair without a signed digest is refused here as well, as a mismatch. Comparing before
    // parsing means that the text parsed below is the one the list names.
    if (!digest || !pair.signed_digest || *digest != *pair.signed_digest) {
      return std::unexpected(refused(mismatch(os::display_text(pair.source.filename()))));
    }
    if (const auto read = read_minisign_key(*key); !read) {
      return std::unexpected(refused(
          {ReleaseFault::MalformedKey, name + " is not a minisign public key: " + read.error()}));
    }
  }
  return {};
}

// The comparison is exact, so a name in other letter case is not taken for one of the two.
bool is_signature_file(const path& name) {
  const auto text = os::display_text(name);
  return text == kSumsName || text == kSumsSignatureName;
}

// Looked up by the source's name, as the list names the release's files, not the installed ones.
// An unlisted file leaves the pair as it was, for require_listed to refuse.
void take_signed_digest(const Sha256Sums& list, ReplacePair& pair) {
  const auto listed = list.find(os::display_text(pair.source.filename()));
  if (listed != list.end()) pair.signed_digest = listed->second;
}

// Stops at the first pair without a digest; an empty list of pairs passes.
os::Status require_listed(const std::vector<ReplacePair>& pairs) {
  for (const auto& pair : pairs) {
    if (!pair.signed_digest) {
      return std::unexpected(refused(unlisted(os::display_text(pair.source.filename()))));
    }
  }
  return {};
}

}  // namespace quill::updater
