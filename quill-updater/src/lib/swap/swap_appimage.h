#pragma once
// Updating an AppImage install: the one installed file is replaced by the downloaded one.

#include <filesystem>

#include "os/error.h"
#include "swap/swap_report.h"
#include "transaction/file_ops.h"

namespace quill::updater {

// Replaces `appimage` with a copy of `src_file` (which stays where it is) in one
// transaction; the new file keeps the permission bits the installed one had. The AppImage's
// folder is opened here, and an interrupted earlier swap in it mended first.
os::Result<SwapReport> swap_appimage(const std::filesystem::path& src_file,
                                     const std::filesystem::path& appimage);
// The same in `ops`' folder (the AppImage's, opened and mended), with the wait given;
// `on_trial`: committed on trial (replace_files.h).
os::Result<SwapReport> swap_appimage(const std::filesystem::path& src_file,
                                     const std::filesystem::path& appimage, FileOps& ops,
                                     const RetryPolicy& retry, bool on_trial = false);

// The folder whose files the swap replaces: the AppImage's own. Its lock and its journal are
// the swap's (the AppImage itself is renamed by the swap, its folder stays).
std::filesystem::path appimage_swap_folder(const std::filesystem::path& appimage);

}  // namespace quill::updater
