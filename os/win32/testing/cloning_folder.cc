/*
 * Answers each mount request on Windows with an error; nothing is mounted, so the destructor has
 * nothing to undo.
 */
#include "os/testing/cloning_folder.h"

namespace os {

CloningFolder::CloningFolder(CloningFolder&& other) noexcept : path_(std::move(other.path_)) {}

CloningFolder::~CloningFolder() = default;

Result<CloningFolder> mount_cloning_folder(const std::filesystem::path&) {
  return std::unexpected(
      IoError::custom(ErrorKind::Other, "the tests mount a file system that clones on Linux only"));
}

}  // namespace os
