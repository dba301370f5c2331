/*
 * Replaces one installed AppImage by a downloaded one, as a transaction of a single pair. The
 * short overload works out the folder, mends an interrupted swap there, and passes the same
 * FileOps and retry policy on. The long one makes sure that both files exist before it replaces
 * anything, and gives the new file permissions derived from the installed one's.
 */
#include "swap_appimage.h"

#include <string>

#include "install_permissions.h"
#include "os/fs.h"
#include "os/text.h"
#include "repair.h"
#include "replace_files.h"

namespace quill::updater {
namespace {

using std::filesystem::path;

// A missing file and one that is not regular, such as a folder, give the same NotFound error with
// the file's name.
os::Result<os::FileInfo> regular_file(std::optional<os::FileInfo> info, const path& file,
                                      const char* missing_message) {
  if (!info || info->type != os::FileType::Regular) {
    return std::unexpected(
        os::IoError::custom(os::ErrorKind::NotFound, missing_message + os::display_text(file)));
  }
  return *info;
}

}  // namespace

path appimage_swap_folder(const path& appimage) {
  // A bare "quill.AppImage" has no parent path, so its folder is "."; "/opt/quill.AppImage" gives
  // "/opt".
  const path folder = appimage.parent_path();
  return folder.empty() ? path(".") : folder;
}

os::Result<SwapReport> swap_appimage(const path& src_file, const path& appimage) {
  FileOps ops(appimage_swap_folder(appimage));
  const RetryPolicy retry;
  // If the mending fails, the new swap is not begun on top of a half-finished one.
  if (auto mended = repair_interrupted_swap(ops, retry); !mended.outcome) {
    return std::unexpected(mended.outcome.error());
  }
  return swap_appimage(src_file, appimage, ops, retry);
}

os::Result<SwapReport> swap_appimage(const path& src_file, const path& appimage, FileOps& ops,
                                     const RetryPolicy& retry) {
  if (auto source =
          regular_file(os::regular_file_info(src_file), src_file, "no AppImage to install at ");
      !source) {
    return std::unexpected(source.error());
  }
  const auto in_folder = ops.metadata(appimage);
  const auto installed = regular_file(in_folder ? std::optional(*in_folder) : std::nullopt,
                                      appimage, "no installed AppImage at ");
  if (!installed) return std::unexpected(installed.error());

  // A download saved without the execute bit must not leave an install that cannot start.
  const ReplacePair pair{src_file, appimage, install_permissions(installed->permissions)};
  if (auto replaced = replace_files({pair}, ops, retry); !replaced) {
    return std::unexpected(replaced.error());
  }
  SwapReport report;
  report.replaced.push_back(os::display_text(appimage.filename()));
  return report;
}

}  // namespace quill::updater
