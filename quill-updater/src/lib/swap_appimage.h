#pragma once
// Updating an AppImage install: the one installed file is replaced by the downloaded one.

#include <filesystem>

#include "os/error.h"
#include "swap_report.h"

namespace quill::updater {

// Replaces `appimage` with a copy of `src_file` (which stays where it is) in one
// transaction; the new file keeps the permission bits the installed one had.
os::Result<SwapReport> swap_appimage(const std::filesystem::path& src_file,
                                     const std::filesystem::path& appimage);

}  // namespace quill::updater
