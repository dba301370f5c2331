#pragma once
// Everything a swap does to an install, one object per folder: it opens the folder once and
// reaches it only through that opening, for the reads (what a name is, the folder's names, a
// file's content) as for the changes. A privileged run's object also opens every source for
// the user who asked and checks it (see os/privileged_fs.h). A test can make any operation fail
// where the platform cannot be made to fail for real (or end the process at one).
//
// Files of the folder are given by name, relative to it (one plain name), as os::OpenedFolder
// takes them; anything else is refused. Only what lies outside (a copy's source, a release's
// file) is given by path.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"
#include "os/folder_lock.h"
#include "os/fs.h"
#include "os/privileged_fs.h"

namespace quill::updater {

class FileOps {
 public:
  // `folder` opened now, links in its path followed; a folder that cannot be opened is taken
  // as not there: every lookup finds nothing and every change fails as not found.
  explicit FileOps(const std::filesystem::path& folder);
  // A folder already opened. `user`: the user a privileged run acts for.
  FileOps(os::OpenedFolder folder, std::optional<os::UserId> user);
  FileOps(const FileOps&) = delete;
  FileOps& operator=(const FileOps&) = delete;
  virtual ~FileOps();

  const std::filesystem::path& folder() const { return path_; }
  // The name of `file` when it is a path in the folder (its path as given, then the name).
  std::optional<std::filesystem::path> name_of(const std::filesystem::path& file) const;
  // The opening itself (the lock is taken on it); absent for a folder that was not there.
  const os::OpenedFolder* opened() const { return opened_ ? &*opened_ : nullptr; }
  // Whether this folder's changes are under the update lock (update_lock.h), which every way
  // into the transaction, the repair and the stamp checks.
  bool holds_update_lock() const { return update_lock_ != nullptr; }
  // Lets go of this folder's share of it: the lock goes once no folder of the update holds it.
  void drop_update_lock() { update_lock_.reset(); }

  // What stands at `name`, a link itself or (metadata) what it leads to.
  virtual os::Result<os::FileInfo> symlink_metadata(const std::filesystem::path& name);
  virtual os::Result<os::FileInfo> metadata(const std::filesystem::path& name);
  // The folder's names, in the order the system lists them.
  virtual os::Result<std::vector<std::filesystem::path>> list_directory();
  // A file's whole content, never through a link.
  virtual os::Result<std::string> read_file(const std::filesystem::path& name);
  // A file of the release, outside the folder, opened as a copy's source is.
  virtual os::Result<std::string> read_release_file(const std::filesystem::path& file);

  // Only the journal and Info.plist are ever renamed over.
  virtual os::Status rename_replacing(const std::filesystem::path& from,
                                      const std::filesystem::path& to);
  // Every other rename: what stands at `to` is never replaced. Whole where the system can;
  // elsewhere in two halves (rename_in_halves).
  virtual os::Status rename_no_replace(const std::filesystem::path& from,
                                       const std::filesystem::path& to);
  // A second name for `from`, never replacing.
  virtual os::Status link_file(const std::filesystem::path& from, const std::filesystem::path& to);
  // Creates `to`, which must be free, from the file at the path `from` (opened in the folder
  // when it is one of the folder's). `permissions`: see os::copy_file. `staged`: handed the copy's
  // own bytes (a staged copy to be hashed), as they are written or, from a clone, read back.
  virtual os::Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                               std::optional<os::Permissions> permissions,
                               const os::PieceSink* staged = nullptr);
  // Creates `name`, which must be free, with `content` (0644 unless `permissions`), flushed.
  virtual os::Status write_new_file(const std::filesystem::path& name, std::string_view content,
                                    std::optional<os::Permissions> permissions);
  // A read-only file is made writable first, so that a leftover never blocks a later run.
  virtual os::Status remove_file(const std::filesystem::path& name);
  virtual os::Status flush_file(const std::filesystem::path& name);
  virtual os::Status flush_folder();
  virtual void pause(std::chrono::milliseconds duration);

  // A rename made as a second name and then the first one's removal: between the two, one
  // file stands at both names (the repair knows it by its identity).
  os::Status rename_in_halves(const std::filesystem::path& from, const std::filesystem::path& to);

 private:
  // The opening, when `name` is one plain name.
  os::Result<const os::OpenedFolder*> reach(const std::filesystem::path& name) const;

  friend os::Status lock_for_update(FileOps& ops, FileOps* also, std::chrono::milliseconds wait);

  std::filesystem::path path_;
  std::optional<os::OpenedFolder> opened_;
  std::optional<os::UserId> user_;
  // Shared with a second folder of the same update; none where a folder was not there.
  std::shared_ptr<const std::optional<os::FolderLock>> update_lock_;
};

// How long a held file is waited for: `attempts` renames, `pause` before each one after the
// first.
struct RetryPolicy {
  int attempts = 40;
  std::chrono::milliseconds pause{500};
};

// Renames `from` to `to`, names in `ops`' folder (never replacing), within `retry`'s attempts; the
// last attempt's error when all fail.
os::Status rename_with_retries(FileOps& ops, const RetryPolicy& retry,
                               const std::filesystem::path& from, const std::filesystem::path& to);

// Whether two lookups found one file (a rename made in halves, stopped between them).
bool same_file(const os::Result<os::FileInfo>& a, const os::Result<os::FileInfo>& b);

}  // namespace quill::updater
