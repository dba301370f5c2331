#pragma once
// What tells one release from another for the record of a release that was undone
// (transaction/undone_release.h): a signed release is its signing time and the digest of its
// signed list; an unsigned one the digest of the files it brings, each regular file of the
// release folder by name and content in name order (an AppImage's release: the one file).

#include <filesystem>
#include <string>

#include "os/error.h"
#include "transaction/file_ops.h"

namespace quill::updater {

// `release`: the release folder of a tree swap, or the downloaded AppImage. Read as a swap
// reads its sources, through `ops` (the swap folder, whose trusted key decides whether the
// release is signed).
os::Result<std::string> release_identity(FileOps& ops, const std::filesystem::path& release,
                                         bool appimage);

}  // namespace quill::updater
