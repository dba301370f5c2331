/*
 * Machine-wide folders by mode bits alone: open creates them with the given mode, protect succeeds
 * without acting, and machine_path_exposure reports nothing for any path.
 */
#include "os/machine_folder.h"

#include "os/atomic_file.h"

namespace os {

MachineFolders::MachineFolders(MachineFolders&& other) noexcept = default;
MachineFolders::~MachineFolders() = default;

Status MachineFolders::open(const std::filesystem::path& dir, Permissions mode) {
  return create_directories_with_mode(dir, mode);
}

Status MachineFolders::protect(const std::filesystem::path&) { return {}; }

Result<std::optional<MachineExposure>> machine_path_exposure(const std::filesystem::path&) {
  return std::nullopt;
}

}  // namespace os
