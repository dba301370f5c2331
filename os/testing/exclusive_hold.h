#pragma once
// Holding a file the way a running program holds its image: no other process may open,
// rename or delete it meanwhile (Windows share mode 0). Tests use it to make a locked install
// file real. POSIX has no such lock; there it fails with kind Other.

#include <cstdint>
#include <filesystem>

#include "os/error.h"

namespace os {

class ExclusiveHold {
 public:
  ExclusiveHold(ExclusiveHold&& other) noexcept;
  ExclusiveHold& operator=(ExclusiveHold&&) = delete;
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;
  ~ExclusiveHold();

 private:
  friend Result<ExclusiveHold> hold_exclusive(const std::filesystem::path&);
  explicit ExclusiveHold(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

Result<ExclusiveHold> hold_exclusive(const std::filesystem::path& path);

// Whether hold_exclusive can work on this platform.
bool exclusive_hold_supported();

}  // namespace os
