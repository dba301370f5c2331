#pragma once
// Updating a directory install, flat or inside a macOS bundle, from an unpacked release.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/error.h"
#include "swap/swap_report.h"
#include "transaction/file_ops.h"

namespace quill::updater {

// The folders of an install a swap reaches, each opened once: the swap folder, and for a
// bundle its Contents folder (Info.plist).
struct InstallFolders {
  std::unique_ptr<FileOps> swap;
  std::unique_ptr<FileOps> contents;  // absent outside a bundle
};

// Replaces every install file that the release directory carries (one level, in listing
// order) in one transaction, refreshes qil.exe beside a replaced quill.exe, and stamps
// `app_version` into a bundle's Info.plist. A swap never adds or deletes an install file.
// The install's folders are opened here, and an interrupted earlier swap mended first.
os::Result<SwapReport> swap_tree(const std::filesystem::path& src_dir,
                                 const std::filesystem::path& install_dir,
                                 const std::optional<std::string>& app_version);
// The same in folders already opened and mended, with the wait given. `on_trial`: committed
// on trial (replace_files.h), qil.exe refreshed within the transaction.
os::Result<SwapReport> swap_tree(const std::filesystem::path& src_dir,
                                 const std::filesystem::path& install_dir,
                                 const std::optional<std::string>& app_version,
                                 InstallFolders& folders, const RetryPolicy& retry,
                                 bool on_trial = false);

// The folder whose files a swap into `install_dir` replaces: the install itself, or in a
// bundle its Contents/MacOS. Its lock and its journal are the swap's.
std::filesystem::path tree_swap_folder(const std::filesystem::path& install_dir);

// The folders of the install at `install_dir`, opened for a run with the user's own rights
// (links followed). A swap folder that is not there gives a FileOps that finds nothing.
os::Result<InstallFolders> open_tree_install(const std::filesystem::path& install_dir);
// The same for `user`'s privileged run: a bundle's root is checked and opened, and Contents
// and Contents/MacOS are opened and checked relative to it; a folder that is not there fails.
os::Result<InstallFolders> open_tree_install_for(const std::filesystem::path& install_dir,
                                                 os::UserId user);

}  // namespace quill::updater
