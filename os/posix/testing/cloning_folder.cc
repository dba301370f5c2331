/*
 * Makes a sparse XFS image with reflinks, mounts it through a loop device on a new directory and
 * returns an owner that unmounts it when destroyed. Root is checked first, then the process enters
 * its private mount namespace before anything is created or mounted. A step that fails ends the
 * sequence with an error value.
 */
#include "os/testing/cloning_folder.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "os/child_process.h"
#include "os/detached.h"

namespace os {

namespace {

[[maybe_unused]] IoError cannot(std::string why) {
  return IoError::custom(ErrorKind::Other, std::move(why));
}

#if defined(__linux__)
// The smallest file system mkfs.xfs makes; the image is sparse and takes about 65 MiB.
constexpr std::uintmax_t kImageSize = std::uintmax_t{300} << 20;

// Once per process: the mounts made from then on are this process's and its children's alone.
Status enter_own_mounts() {
  // The static keeps the first outcome, so a failure is returned to later callers without another
  // try.
  static const Status entered = []() -> Status {
    // A new namespace copies the propagation of its mounts: unless they are made private, a shared
    // / would pass later mounts back to the old one.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::unexpected(last_system_error().about("a mount namespace of its own"));
    }
    return {};
  }();
  return entered;
}

Status run(const std::string& program, const std::vector<std::string>& args) {
  const auto found = find_program(program);
  if (!found) return std::unexpected(cannot("no " + program + " (scripts/setup.sh installs it)"));
  const auto ran = run_captured(*found, args);
  if (!ran) return std::unexpected(ran.error().about(program));
  if (ran->exit_code != 0) {
    return std::unexpected(cannot(program + " failed with status " +
                                  std::to_string(ran->exit_code) + ": " + ran->err));
  }
  return {};
}

Status make_image(const std::filesystem::path& image) {
  std::error_code error;
  std::ofstream{image, std::ios::binary};
  std::filesystem::resize_file(image, kImageSize, error);
  if (error) return std::unexpected(IoError::system(error.value()).about(image.string()));
  return run("mkfs.xfs", {"-q", "-m", "reflink=1", image.string()});
}
#endif

}  // namespace

// The emptied path marks the moved-from object, whose destructor then leaves the mount alone.
CloningFolder::CloningFolder(CloningFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

CloningFolder::~CloningFolder() {
#if defined(__linux__)
  // A plain unmount fails while files are in use; the lazy one detaches at once and finishes after
  // the last use.
  if (!path_.empty() && ::umount2(path_.c_str(), 0) != 0) ::umount2(path_.c_str(), MNT_DETACH);
#endif
}

Result<CloningFolder> mount_cloning_folder(const std::filesystem::path& at) {
#if defined(__linux__)
  if (::geteuid() != 0) return std::unexpected(cannot("needs root, to mount a file system image"));
  if (auto entered = enter_own_mounts(); !entered) return std::unexpected(entered.error());
  std::error_code error;
  // A directory that already exists also gives false, so it is refused.
  if (!std::filesystem::create_directory(at, error)) {
    return std::unexpected(cannot(at.string() + " could not be made: " + error.message()));
  }
  std::filesystem::path image = at;
  // Appends to the name itself: /tmp/a gives /tmp/a.xfs, beside the mount point.
  image += ".xfs";
  const Status mounted = [&]() -> Status {
    if (auto made = make_image(image); !made) return made;
    return run("mount", {"-o", "loop", image.string(), at.string()});
  }();
  std::filesystem::remove(image, error);  // the loop device holds it while it is mounted
  if (!mounted) return std::unexpected(mounted.error());
  return CloningFolder(at);
#else
  (void)at;
  return std::unexpected(cannot("the tests mount a file system that clones on Linux only"));
#endif
}

}  // namespace os
