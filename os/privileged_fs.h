#pragma once
// File access for a run with root's rights that acts on a user's paths (the swap-only run the
// authorisation helper starts). Every path comes from that user, so nothing is trusted by its
// name: a source is opened without following a link and checked on what was opened, and the
// install folder is opened once and changed only relative to that opening, so that a link
// swapped in above it cannot redirect a read or a write. The privileged calls are POSIX only;
// Windows has no such run, and there each fails as not supported. Every run reaches its install
// through an OpenedFolder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// All of an opened source's content, from its start, when it holds at most `limit` bytes (at
// most one byte past the limit is read).
Result<std::string> read_source(const SourceFile& source, std::size_t limit);

// A folder opened once; every name given is a file name within it, reached relative to the
// opening, so that a link swapped in above the folder, or for the folder, redirects nothing.
// (Windows has no calls relative to an opened folder: there the folder is held open so that
// it cannot be renamed or deleted meanwhile, and its names are reached through its path.)
class OpenedFolder {
 public:
  OpenedFolder(OpenedFolder&& other) noexcept;
  OpenedFolder& operator=(OpenedFolder&& other) noexcept;
  OpenedFolder(const OpenedFolder&) = delete;
  OpenedFolder& operator=(const OpenedFolder&) = delete;
  ~OpenedFolder();

  // `dir`, links in it followed (an ordinary run's install may be reached through one).
  static Result<OpenedFolder> open(const std::filesystem::path& dir);
  const std::filesystem::path& path() const { return path_; }

  // A folder within this one, never through a link at `name`; its path() is path() / name.
  Result<OpenedFolder> open_folder(const std::filesystem::path& name) const;
  // The same for `user`'s privileged run: refused as open_folder_for refuses.
  Result<OpenedFolder> open_folder_for(const std::filesystem::path& name, UserId user) const;

  // What `name` is; `follow_link`: what a symbolic link there leads to.
  Result<FileInfo> info(const std::filesystem::path& name, bool follow_link) const;
  // The names in the folder ("." and ".." left out), in the order the system lists them.
  Result<std::vector<std::filesystem::path>> list() const;
  // A regular file's content, never through a link nor waiting on a FIFO, within `limit` as
  // os::read_regular_file reads it.
  Result<std::string> read(const std::filesystem::path& name, std::size_t limit) const;
  // The same for a file too large to hold whole: handed to `piece` a part at a time.
  Status read_pieces(const std::filesystem::path& name, const PieceSink& piece) const;

  // open_source_file on a file of this folder.
  Result<SourceFile> open_source(const std::filesystem::path& name, UserId user) const;
  // Creates `name`, which must be free (a link standing there is not followed), with the
  // source's content and `permissions` (the source's, without set-uid, set-gid and sticky,
  // when absent). `staged`, when given, is handed the new file's own content, in order: the
  // bytes as they are written where this process writes them, read back from the copy where
  // the file system cloned the source instead (btrfs, XFS). Windows copies the main stream
  // alone, never alternate data streams, with the source's attributes and last write time.
  Status copy_in(const SourceFile& source, const std::filesystem::path& name,
                 std::optional<Permissions> permissions, const PieceSink* staged = nullptr) const;
  // The same from a file given by its path (links followed), or by its name in this folder
  // (never through a link), for a run with no more rights than the user who started it.
  Status copy_from(const std::filesystem::path& source, const std::filesystem::path& name,
                   std::optional<Permissions> permissions, const PieceSink* staged = nullptr) const;
  Status copy_within(const std::filesystem::path& source, const std::filesystem::path& name,
                     std::optional<Permissions> permissions,
                     const PieceSink* staged = nullptr) const;
  // Creates `name`, which must be free, with `content` and `permissions` (0644 when absent;
  // ignored on Windows), flushed to disk.
  Status write_new(const std::filesystem::path& name, std::string_view content,
                   std::optional<Permissions> permissions = std::nullopt) const;
  // A whole rename, in one step of the system. `replace`: whether a file standing at `to` may
  // be replaced. Where the system cannot rename without replacing in one step, it fails with
  // an error for which `is_not_whole` holds, and nothing is changed.
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to,
                bool replace) const;
  static bool is_not_whole(const IoError& error);
  // A second name for `from`, never replacing what stands at `to` (POSIX only).
  Status link(const std::filesystem::path& from, const std::filesystem::path& to) const;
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
