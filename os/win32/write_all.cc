#include "os/win32/write_all.h"

#include <algorithm>

namespace os::win32 {

Status write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    // At most 1 MiB a call: within a DWORD, and no larger than a pipe takes comfortably.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return std::unexpected(last_system_error());
    }
    // A write that takes nothing would never end.
    if (written == 0) return std::unexpected(IoError::system(ERROR_WRITE_FAULT));
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace os::win32
