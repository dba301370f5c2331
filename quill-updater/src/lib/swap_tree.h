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

// Every installed file a swap of `src_dir` into `install_dir` could touch (qil.exe beside a
// quill.exe included), whether it exists or not; empty when the release cannot be listed.
std::vector<std::filesystem::path> tree_destinations(const std::filesystem::path& src_dir,
                                                     const std::filesystem::path& install_dir);

}  // namespace quill::updater
