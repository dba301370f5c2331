#pragma once
// File access for a run with root's rights that acts on a user's paths (the swap-only run the
// authorisation helper starts). Every path comes from that user, so nothing is trusted by its
// name: a source is opened without following a link and checked on what was opened, and the
// install folder is opened once and changed only relative to that opening, so that a link
// swapped in above it cannot redirect a write. POSIX only; Windows has no such run, and there
// each call fails as not supported.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/error.h"
#include "os/fs.h"

namespace os {

using UserId = std::uint32_t;

// A file opened for reading, to copy from.
class SourceFile {
 public:
  SourceFile(SourceFile&& other) noexcept;
  SourceFile& operator=(SourceFile&& other) noexcept;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();

  struct Native;

 private:
  friend struct Native;
  SourceFile() = default;
  std::intptr_t handle_ = -1;
};

// Opens `file` for `user`: never through a symbolic link at its name; what was opened must be
// a regular file owned by `user` or by root that no one else can write (a group that is the
// owner's private group aside), and a file of root's must be readable by everyone, so that the
// copy makes nothing of root's the user's. A refusal is a permission-denied error that names
// the file and the reason.
Result<SourceFile> open_source_file(const std::filesystem::path& file, UserId user);

// A folder opened once; every name given is a file name within it.
class OpenedFolder {
 public:
  OpenedFolder(OpenedFolder&& other) noexcept;
  OpenedFolder& operator=(OpenedFolder&& other) noexcept;
  OpenedFolder(const OpenedFolder&) = delete;
  OpenedFolder& operator=(const OpenedFolder&) = delete;
  ~OpenedFolder();

  // Fails when `dir` is not a folder or is itself a symbolic link.
  static Result<OpenedFolder> open(const std::filesystem::path& dir);
  const std::filesystem::path& path() const { return path_; }

  // open_source_file on a file of this folder.
  Result<SourceFile> open_source(const std::filesystem::path& name, UserId user) const;
  // Creates `name`, which must be free (a link standing there is not followed), with the
  // source's content and `permissions` (the source's, without set-uid, set-gid and sticky,
  // when absent).
  Status copy_in(const SourceFile& source, const std::filesystem::path& name,
                 std::optional<Permissions> permissions) const;
  // Creates `name`, which must be free, with `content`, flushed to disk.
  Status write_new(const std::filesystem::path& name, std::string_view content) const;
  Result<std::string> read(const std::filesystem::path& name) const;  // never through a link
  // `replace`: whether a file standing at `to` may be replaced.
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to,
                bool replace) const;
  Status remove(const std::filesystem::path& name) const;
  Status flush_file(const std::filesystem::path& name) const;
  Status flush() const;  // the folder's own entries

  struct Native;

 private:
  friend struct Native;
  OpenedFolder() = default;
  std::filesystem::path path_;
  std::intptr_t handle_ = -1;
};

// `dir` opened for `user`'s privileged run: refused with a permission-denied error that names
// it when the user can change it or any folder above it (as its owner, a member of a group
// that may write, or anyone where others may; a sticky folder such as /tmp only lets them
// move what they own), since that user needs no
// authorisation for it. Links in `dir` are resolved first, and the folder opened is the one
// checked. `path()` stays `dir`.
Result<OpenedFolder> open_folder_for(const std::filesystem::path& dir, UserId user);

}  // namespace os
