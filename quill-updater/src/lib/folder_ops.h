#pragma once
// The file operations of a privileged run (see os/privileged_fs.h): every change is made in
// the one folder it opened, relative to that opening, and every source is opened for the user
// who asked and checked on what was opened. A path outside the folder is refused.

#include "file_ops.h"
#include "os/privileged_fs.h"

namespace quill::updater {

class FolderOps : public FileOps {
 public:
  FolderOps(os::OpenedFolder folder, os::UserId user) : folder_(std::move(folder)), user_(user) {}

  os::Status rename_replacing(const std::filesystem::path& from,
                              const std::filesystem::path& to) override;
  os::Status rename_no_replace(const std::filesystem::path& from,
                               const std::filesystem::path& to) override;
  os::Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::optional<os::Permissions> permissions) override;
  os::Status write_new_file(const std::filesystem::path& file, std::string_view content) override;
  os::Status remove_file(const std::filesystem::path& path) override;
  os::Status flush_file(const std::filesystem::path& path) override;
  os::Status flush_directory(const std::filesystem::path& dir) override;

 private:
  // The file name of `file` when it lies in the opened folder.
  os::Result<std::filesystem::path> name_in_folder(const std::filesystem::path& file) const;

  os::OpenedFolder folder_;
  os::UserId user_;
};

}  // namespace quill::updater
