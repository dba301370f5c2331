#pragma once
// Updating a directory install, flat or inside a macOS bundle, from an unpacked release.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_ops.h"

#include "os/error.h"
#include "swap_report.h"

namespace quill::updater {

// Replaces every install file that the release directory carries (one level, in listing
// order) in one transaction, refreshes qil.exe beside a replaced quill.exe, and stamps
// `app_version` into a bundle's Info.plist. A swap never adds or deletes an install file.
os::Result<SwapReport> swap_tree(const std::filesystem::path& src_dir,
                                 const std::filesystem::path& install_dir,
                                 const std::optional<std::string>& app_version);
// The same, with the file operations and the wait given (tests).
os::Result<SwapReport> swap_tree(const std::filesystem::path& src_dir,
                                 const std::filesystem::path& install_dir,
                                 const std::optional<std::string>& app_version, FileOps& ops,
                                 const RetryPolicy& retry);

// The folder whose files a swap into `install_dir` replaces: the install itself, or in a
// bundle its Contents/MacOS. Its lock and its journal are the swap's.
std::filesystem::path tree_swap_folder(const std::filesystem::path& install_dir);

}  // namespace quill::updater
