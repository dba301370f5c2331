#pragma once
// Folders that machine-wide set-up writes on Windows, where every user's browser reads what
// they hold: only administrators may change them. On POSIX the modes given at creation already
// say that: the folders are only created.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "os/error.h"
#include "os/fs.h"

namespace os {

// The machine-wide folders of ours above a file, opened one by one from the top down and held
// until this ends, so none can be swapped for another while what goes in them is written.
//
// Windows: each folder is opened as itself, never through a reparse point (a standard user may
// create folders in ProgramData, and a junction planted there would lead the ACL and the file
// to a folder of the junction's choosing). A reparse point, or a folder owned by anyone but
// Administrators, SYSTEM, TrustedInstaller or (when this run is an administrator's) the
// current user, is refused with a permission-denied error that says why: it could have been
// changed before, and its owner could change it back.
class MachineFolders {
 public:
  MachineFolders() = default;
  MachineFolders(MachineFolders&& other) noexcept;
  MachineFolders& operator=(MachineFolders&&) = delete;
  MachineFolders(const MachineFolders&) = delete;
  MachineFolders& operator=(const MachineFolders&) = delete;
  ~MachineFolders();

  // Opens `dir`, creating it where missing, inside the folder opened before (the first one's
  // parents are created as needed). `mode`: a created folder's permission bits on POSIX.
  Status open(const std::filesystem::path& dir, Permissions mode);
  // Gives the opened folder `dir` an ACL of its own, inherited by everything created in it and
  // nothing from above: Administrators and SYSTEM full control, Users read and execute.
  Status protect(const std::filesystem::path& dir);

 private:
  std::vector<std::pair<std::filesystem::path, std::intptr_t>> held_;
};

// What makes a machine-wide file or folder unsafe: it is a reparse point (a junction or link
// that leads elsewhere), or someone besides administrators could change it (its owner, or any
// account an ACL entry lets change it), named in `changer`.
struct MachineExposure {
  bool reparse_point = false;
  std::string changer;
};

// Absent when `path` is safe (always on POSIX).
Result<std::optional<MachineExposure>> machine_path_exposure(const std::filesystem::path& path);

}  // namespace os
