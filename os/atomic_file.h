#pragma once
// Files that other programs read at any moment (a browser reading a manifest): written whole
// under a fresh name in the same folder and renamed into place, so a reader sees the old
// content or the new, never a part. Folders other users' programs must read get their
// permission bits set outright rather than through the umask.

#include <filesystem>
#include <string_view>

#include "os/error.h"
#include "os/fs.h"

namespace os {

// Replaces `file` with `content`. The temporary file is created exclusively (a planted file or
// symbolic link under its name makes this fail rather than write through it) and the rename
// replaces whatever stands at `file`, a symbolic link itself included, without following it.
// `mode`: the new file's permission bits where the system has them.
Status write_file_atomically(const std::filesystem::path& file, std::string_view content,
                             Permissions mode);

// Creates the folder and every missing parent; each folder created gets exactly `mode` where
// the system has permission bits. Existing folders are left as they are.
Status create_directories_with_mode(const std::filesystem::path& dir, Permissions mode);

}  // namespace os
