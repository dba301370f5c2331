/*
 * Builds a text that is equal for two releases only when they count as the same one. Its first
 * word, "signed", "file" or "files", keeps the three ways of telling them apart from being
 * mistaken for each other. The signed form is tried first, and an error there is returned, not
 * replaced by a digest of the files.
 */
#include "swap/release_identity.h"

#include <algorithm>
#include <vector>

#include "os/fs.h"
#include "os/spawn.h"
#include "release/release_check.h"
#include "release/sha256.h"
#include "swap/signed_release.h"

namespace quill::updater {

using std::filesystem::path;

namespace {

os::Result<std::string> digest_of(Sha256Hasher& hasher) {
  const auto digest = hasher.finish();
  if (!digest) return std::unexpected(digest.error());
  return to_hex(*digest);
}

os::Result<std::string> file_digest(FileOps& ops, const path& file) {
  const auto content = ops.read_release_file(file);
  if (!content) return std::unexpected(content.error());
  Sha256Hasher hasher;
  hasher.update(*content);
  return digest_of(hasher);
}

}  // namespace

os::Result<std::string> release_identity(FileOps& ops, const path& release, bool appimage) {
  // An AppImage given by its bare name has an empty parent path, which is read as the current
  // folder.
  const path dir = appimage ? release.parent_path() : release;
  const auto list = signed_release_list(ops, dir.empty() ? path(".") : dir);
  if (!list) return std::unexpected(list.error());
  if (*list) {
    const auto sums = file_digest(ops, (dir.empty() ? path(".") : dir) / path(kSumsName));
    if (!sums) return std::unexpected(sums.error());
    return "signed " + std::to_string((*list)->signed_at) + " " + *sums;
  }
  if (appimage) {
    auto digest = file_digest(ops, release);
    if (!digest) return std::unexpected(digest.error());
    return "file " + *digest;
  }
  auto names = os::list_directory(release);
  if (!names) return std::unexpected(names.error());
  // The order of a directory listing is not fixed, and the digest depends on the order in which
  // files are fed.
  std::ranges::sort(*names);
  Sha256Hasher hasher;
  for (const auto& name : *names) {
    if (!os::regular_file_info(release / name)) continue;
    const auto digest = file_digest(ops, release / name);
    if (!digest) return std::unexpected(digest.error());
    const std::string native = os::arg_from_path(name);
    // Files a and bc are fed as a, NUL, 64 hex digits, bc, NUL, 64 hex digits; the fixed length of
    // the digest shows where the next name starts.
    hasher.update(native.data(), native.size() + 1);  // with its NUL: no name runs into the next
    hasher.update(*digest);
  }
  auto digest = digest_of(hasher);
  if (!digest) return std::unexpected(digest.error());
  return "files " + *digest;
}

}  // namespace quill::updater
