#include "swap_appimage.h"

#include <string>

#include "os/fs.h"
#include "os/text.h"
#include "replace_files.h"

namespace quill::updater {
namespace {

using std::filesystem::path;

// The copy of the transaction, giving the new file the installed file's permission bits: a
// download saved without the execute bit must not leave an install that cannot start.
class KeepPermissionsOps : public FileOps {
 public:
  explicit KeepPermissionsOps(std::optional<os::Permissions> permissions)
      : permissions_(permissions) {}
  os::Status copy_file(const path& from, const path& to) override {
    return os::copy_file(from, to, permissions_);
  }

 private:
  std::optional<os::Permissions> permissions_;
};

os::Result<os::FileInfo> regular_file(const path& file, const char* missing_message) {
  auto info = os::metadata(file);
  if (!info || info->type != os::FileType::Regular) {
    return std::unexpected(
        os::IoError::custom(os::ErrorKind::NotFound, missing_message + os::display_text(file)));
  }
  return info;
}

}  // namespace

os::Result<SwapReport> swap_appimage(const path& src_file, const path& appimage) {
  if (auto source = regular_file(src_file, "no AppImage to install at "); !source) {
    return std::unexpected(source.error());
  }
  const auto installed = regular_file(appimage, "no installed AppImage at ");
  if (!installed) return std::unexpected(installed.error());

  KeepPermissionsOps ops(installed->permissions);
  if (auto replaced = replace_files({{src_file, appimage}}, ops, RetryPolicy{}); !replaced) {
    return std::unexpected(replaced.error());
  }
  SwapReport report;
  report.replaced.push_back(os::display_text(appimage.filename()));
  return report;
}

}  // namespace quill::updater
