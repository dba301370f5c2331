#include "swap_appimage.h"

#include <string>

#include "install_permissions.h"
#include "os/fs.h"
#include "os/text.h"
#include "replace_files.h"

namespace quill::updater {
namespace {

using std::filesystem::path;

os::Result<os::FileInfo> regular_file(const path& file, const char* missing_message) {
  auto info = os::regular_file_info(file);
  if (!info) {
    return std::unexpected(
        os::IoError::custom(os::ErrorKind::NotFound, missing_message + os::display_text(file)));
  }
  return *info;
}

}  // namespace

path appimage_swap_folder(const path& appimage) {
  const path folder = appimage.parent_path();
  return folder.empty() ? path(".") : folder;
}

os::Result<SwapReport> swap_appimage(const path& src_file, const path& appimage) {
  FileOps ops;
  return swap_appimage(src_file, appimage, ops, RetryPolicy{});
}

os::Result<SwapReport> swap_appimage(const path& src_file, const path& appimage, FileOps& ops,
                                     const RetryPolicy& retry) {
  if (auto source = regular_file(src_file, "no AppImage to install at "); !source) {
    return std::unexpected(source.error());
  }
  const auto installed = regular_file(appimage, "no installed AppImage at ");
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
