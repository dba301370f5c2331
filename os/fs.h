#pragma once
// File-system operations, each keeping the raw system error code in its failure.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"

namespace os {

// The per-user temporary directory (Windows: GetTempPath2W where the system has it, else
// GetTempPathW; POSIX: $TMPDIR when set and not empty, else /tmp).
Result<std::filesystem::path> temp_dir();

// Creates the directory and every missing parent.
Status create_directories(const std::filesystem::path& dir);

// A file opened for appending only; every write lands at the file's current end.
class AppendFile {
 public:
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  bool valid() const;
  // Writes all bytes straight to the file (no buffering).
  Status write(std::string_view bytes);

  // Opaque system handle; only the platform implementation looks inside.
  struct Native;

 private:
  friend struct Native;
  AppendFile() = default;
  std::intptr_t handle_ = -1;
};

// Opens `dir`/`name` for appending, creating it when missing. Other processes may read,
// write and delete it meanwhile. On POSIX, where the temporary directory is shared between
// users, a `dir` that is a symbolic link, is not owned by the user or is writable by others
// (its group counts as others unless it is the user's private group) is refused, and a
// symbolic link at `name` is never followed.
Result<AppendFile> open_for_append(const std::filesystem::path& dir,
                                   const std::filesystem::path& name);

// The whole content of a file.
Result<std::string> read_file(const std::filesystem::path& path);

// Creates the file, or empties it when it exists, and writes `content` into it.
Status write_file(const std::filesystem::path& path, std::string_view content);

// Receives a file's content a part at a time, in order.
using PieceSink = std::function<void(std::string_view)>;

enum class FileType { Regular, Directory, Symlink, Other };

// Permission bits a file carries (POSIX mode bits). Windows has none to carry.
using Permissions = std::uint32_t;

struct FileInfo {
  FileType type = FileType::Other;
  // Identifies the file on its volume (device and inode; volume serial and file index).
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::optional<Permissions> permissions;  // absent on Windows
  std::optional<std::uint32_t> owner;      // the owning user's id; absent on Windows
};

// What `path` names, following symbolic links.
Result<FileInfo> metadata(const std::filesystem::path& path);
// What `path` names, a symbolic link itself rather than its target.
Result<FileInfo> symlink_metadata(const std::filesystem::path& path);
// What `path` names, following symbolic links, when that is a regular file; absent otherwise.
std::optional<FileInfo> regular_file_info(const std::filesystem::path& path);

// The names in a directory, one level, in the order the system lists them ("." and ".."
// left out).
Result<std::vector<std::filesystem::path>> list_directory(const std::filesystem::path& dir);

// Renames `from` to `to`, replacing a file that stands at `to`.
Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` only while no file stands at `to`: what appeared there meanwhile is
// never replaced (the failure is the system's "already exists" error).
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The platform's file copy: `to` is created (or replaced) with the content of `from` and the
// attributes the platform's copy carries (POSIX: the permission bits). `permissions`, where the
// platform has them, replaces the bits taken from `from`.
Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::optional<Permissions> permissions = std::nullopt);

// copy_file onto a name that must be free: `to` is created exclusively, and a file or link
// standing there makes it fail with the system's "already exists" error, untouched.
Status copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::optional<Permissions> permissions = std::nullopt);

// Creates `path`, which must not exist (a link standing there is not followed), writes `content`
// and flushes it to disk before returning.
Status write_new_file(const std::filesystem::path& path, std::string_view content);

// Deletes a file (not a directory).
Status remove_file(const std::filesystem::path& path);

// Clears the read-only attribute that keeps a file from being deleted or replaced (Windows).
// POSIX has no such attribute: nothing to do.
Status clear_read_only(const std::filesystem::path& path);

// Makes the file's content, or a directory's entries (renames, new names), reach the disk
// (fsync / FlushFileBuffers). On Windows renames wait for the disk themselves, and a
// directory's flush is asked for where the file system allows it.
Status flush_file(const std::filesystem::path& path);
Status flush_directory(const std::filesystem::path& dir);

}  // namespace os
