/*
 * Holds an existing file open with a share mode of 0, so that other opens for reading, writing or
 * deleting fail until the object is destroyed. A moved-from object keeps -1 and closes nothing.
 */
#include <utility>

#include "os/testing/exclusive_hold.h"
#include "os/win32/long_path.h"
#include "os/win32/win32.h"

namespace os {

ExclusiveHold::ExclusiveHold(ExclusiveHold&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

ExclusiveHold::~ExclusiveHold() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<ExclusiveHold> hold_exclusive(const std::filesystem::path& path) {
  // This open itself fails if another handle to the file already has read, write or delete access.
  HANDLE h = ::CreateFileW(win32::api_path(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_system_error());
  return ExclusiveHold(reinterpret_cast<std::intptr_t>(h));
}

bool exclusive_hold_supported() { return true; }

}  // namespace os
