#pragma once
// A folder on a file system that clones files (XFS with reflinks, from an image on a loop
// device), for the tests of what a clone gives. Linux only, as root: the mount is made in a
// mount namespace of this process's own, so that it goes with the process however the process
// ends (killed included), and the loop device, freed by its mount, with it; the image is
// unlinked as soon as it is mounted. Each call mounts its own image, so that test binaries run
// at once never share one.

#include <filesystem>

#include "os/error.h"

namespace os {

class CloningFolder {
 public:
  CloningFolder(CloningFolder&& other) noexcept;
  CloningFolder& operator=(CloningFolder&&) = delete;
  CloningFolder(const CloningFolder&) = delete;
  CloningFolder& operator=(const CloningFolder&) = delete;
  ~CloningFolder();  // unmounts

  const std::filesystem::path& path() const { return path_; }

 private:
  friend Result<CloningFolder> mount_cloning_folder(const std::filesystem::path&);
  explicit CloningFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// A new folder `at` (its parent must exist), the root of a fresh file system that clones; the
// error says why none can be made here (not Linux, not root, no mkfs.xfs, no loop device).
Result<CloningFolder> mount_cloning_folder(const std::filesystem::path& at);

}  // namespace os
