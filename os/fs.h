#pragma once
// File-system operations, each keeping the raw system error code in its failure.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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

  // Writes all bytes straight to the file (no buffering).
  Status write(std::string_view bytes);

 private:
  friend Result<AppendFile> open_for_append(const std::filesystem::path&,
                                            const std::filesystem::path&);
  explicit AppendFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// Opens `dir`/`name` for appending, creating it when missing. Other processes may read,
// write and delete it meanwhile. On POSIX, where the temporary directory is shared between
// users, a `dir` that is a symbolic link, is not owned by the user or is writable by others is
// refused, and a symbolic link at `name` is never followed.
Result<AppendFile> open_for_append(const std::filesystem::path& dir,
                                   const std::filesystem::path& name);

// The whole content of a file.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace os
