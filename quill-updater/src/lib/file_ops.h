#pragma once
// The file operations of the replacement transaction, one object so that a test can make any
// of them fail where the platform cannot be made to fail for real.

#include <chrono>
#include <filesystem>

#include "os/error.h"

namespace quill::updater {

class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual os::Status rename_replacing(const std::filesystem::path& from,
                                      const std::filesystem::path& to);
  virtual os::Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual os::Status remove_file(const std::filesystem::path& path);
  virtual void pause(std::chrono::milliseconds duration);
};

// How long a held destination is waited for: `attempts` renames, `pause` before each one after
// the first.
struct RetryPolicy {
  int attempts = 40;
  std::chrono::milliseconds pause{500};
};

}  // namespace quill::updater
