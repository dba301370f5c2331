#pragma once
// The file operations of the replacement transaction, one object so that a test can make any
// of them fail where the platform cannot be made to fail for real (or end the process at one).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "os/error.h"
#include "os/fs.h"

namespace quill::updater {

class FileOps {
 public:
  virtual ~FileOps() = default;
  // Only the transaction's own journal is ever renamed over.
  virtual os::Status rename_replacing(const std::filesystem::path& from,
                                      const std::filesystem::path& to);
  // Every other rename: what stands at `to` is never replaced.
  virtual os::Status rename_no_replace(const std::filesystem::path& from,
                                       const std::filesystem::path& to);
  // Creates `to`, which must be free. `permissions`: see os::copy_file.
  virtual os::Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                               std::optional<os::Permissions> permissions);
  // Creates `file`, which must be free, with `content`, flushed to disk.
  virtual os::Status write_new_file(const std::filesystem::path& file, std::string_view content);
  // A read-only file is made writable first, so that a leftover never blocks a later run.
  virtual os::Status remove_file(const std::filesystem::path& path);
  virtual os::Status flush_file(const std::filesystem::path& path);
  virtual os::Status flush_directory(const std::filesystem::path& dir);
  virtual void pause(std::chrono::milliseconds duration);
};

// How long a held file is waited for: `attempts` renames, `pause` before each one after the
// first.
struct RetryPolicy {
  int attempts = 40;
  std::chrono::milliseconds pause{500};
};

// Renames `from` to `to` (never replacing) within `retry`'s attempts; the last attempt's error
// when all fail.
os::Status rename_with_retries(FileOps& ops, const RetryPolicy& retry,
                               const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quill::updater
