/*
 * Replaces one installed AppImage, and at most the release key beside it, in a single transaction.
 * The short overload opens the AppImage's folder, takes the update lock, mends an interrupted swap
 * and hands the same FileOps to the long one, which refuses to run without that lock. There the
 * checks come first: both files must exist, and with a trusted key the signed list must cover what
 * is installed. The vector of pairs carries the work from those checks through the commit to the
 * report.
 */
#include "swap/swap_appimage.h"

#include <optional>
#include <string>
#include <vector>

#include "os/fs.h"
#include "os/text.h"
#include "release/release_check.h"
#include "swap/signed_release.h"
#include "transaction/install_permissions.h"
#include "transaction/repair.h"
#include "transaction/replace_files.h"
#include "transaction/update_lock.h"

namespace quill::updater {
namespace {

using std::filesystem::path;

// Nothing found and something that is not a regular file, such as a folder, end in the same
// NotFound error naming the file.
os::Result<os::FileInfo> regular_file(std::optional<os::FileInfo> info, const path& file,
                                      const char* missing_message) {
  if (!info || info->type != os::FileType::Regular) {
    return std::unexpected(
        os::IoError::custom(os::ErrorKind::NotFound, missing_message + os::display_text(file)));
  }
  return *info;
}

// The release's quill-release.pub over the install's, where both are there.
std::optional<ReplacePair> release_key_pair(const path& release_dir, FileOps& ops) {
  // A source given as a bare file name has an empty parent path, which stands for the current
  // folder.
  const path brought = (release_dir.empty() ? path(".") : release_dir) / path(kReleaseKeyName);
  const path installed(kReleaseKeyName);
  if (ops.name_of(brought) || !os::regular_file_info(brought)) return std::nullopt;
  // The entry itself is looked at, so a link under the key's name does not count as an installed
  // key.
  const auto info = ops.symlink_metadata(installed);
  if (!info || info->type != os::FileType::Regular) return std::nullopt;
  return ReplacePair{brought, ops.folder() / installed, install_permissions(info->permissions)};
}

}  // namespace

// "/opt/quill.AppImage" gives "/opt"; a bare "quill.AppImage" has no parent path and gives ".".
path appimage_swap_folder(const path& appimage) {
  const path folder = appimage.parent_path();
  return folder.empty() ? path(".") : folder;
}

os::Result<SwapReport> swap_appimage(const path& src_file, const path& appimage) {
  FileOps ops(appimage_swap_folder(appimage));
  // Mending changes files too, so the lock has to come before it; the same `ops` then carries the
  // lock into the swap below.
  if (auto locked = lock_for_update(ops); !locked) return std::unexpected(locked.error());
  const RetryPolicy retry;
  if (auto mended = repair_interrupted_swap(ops, retry); !mended.outcome) {
    return std::unexpected(mended.outcome.error());
  }
  return swap_appimage(src_file, appimage, ops, retry);
}

os::Result<SwapReport> swap_appimage(const path& src_file, const path& appimage, FileOps& ops,
                                     const RetryPolicy& retry, bool on_trial) {
  if (!ops.holds_update_lock()) return std::unexpected(not_locked(ops));
  if (auto source =
          regular_file(os::regular_file_info(src_file), src_file, "no AppImage to install at ");
      !source) {
    return std::unexpected(source.error());
  }
  // Looked up by file name in the folder `ops` opened, so the file checked is in the folder the
  // swap works on.
  const auto in_folder = ops.metadata(appimage.filename());
  const auto installed = regular_file(in_folder ? std::optional(*in_folder) : std::nullopt,
                                      appimage, "no installed AppImage at ");
  if (!installed) return std::unexpected(installed.error());

  // A download saved without the execute bit must not leave an install that cannot start.
  std::vector<ReplacePair> pairs{{src_file, appimage, install_permissions(installed->permissions)}};
  // With a trusted key, the release's list is verified before anything is changed, and the
  // key the release brings replaces the install's, to be trusted from the next update on.
  const path record = appimage_record_name(appimage);
  const auto signed_list = signed_release_list(ops, src_file.parent_path(), record);
  if (!signed_list) return std::unexpected(signed_list.error());
  std::optional<SigningTime> signed_at;
  if (*signed_list) {
    // The list may name other files; of those beside the AppImage only the key is swapped.
    const auto key_installed = [&](const path& name) {
      // False for other names, so a list that also names a second AppImage passes although that
      // file was not downloaded.
      if (os::display_text(name) != kReleaseKeyName) return false;
      const auto info = ops.symlink_metadata(name);
      return info && info->type == os::FileType::Regular;
    };
    if (auto whole = require_whole((*signed_list)->sums, src_file.parent_path(), key_installed);
        !whole) {
      return std::unexpected(whole.error());
    }
    if (auto key = release_key_pair(src_file.parent_path(), ops)) pairs.push_back(std::move(*key));
    // The key's pair was added just above so that it gets its digest here as well; a pair left
    // without one makes require_listed refuse the whole swap.
    for (auto& pair : pairs) take_signed_digest((*signed_list)->sums, pair);
    if (auto listed = require_listed(pairs); !listed) return std::unexpected(listed.error());
    if (auto keys = require_readable_keys(pairs, ops); !keys) return std::unexpected(keys.error());
    signed_at = (*signed_list)->signed_at;
  }
  if (auto replaced = replace_files(pairs, ops, retry, signed_at, on_trial, record); !replaced) {
    return std::unexpected(replaced.error());
  }
  SwapReport report;
  // The destination's name is reported, as the download may have been saved under another.
  for (const auto& pair : pairs)
    report.replaced.push_back(os::display_text(pair.destination.filename()));
  return report;
}

}  // namespace quill::updater
