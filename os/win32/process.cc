/*
 * Tells about the running process and lets it sleep.
 */
#include "os/process.h"
#include "os/win32/win32.h"

namespace os {

unsigned long current_pid() { return ::GetCurrentProcessId(); }

Result<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(last_system_error());
    // A path that does not fit is cut and n equals the buffer's size, without telling the size
    // needed. So the buffer is doubled until n is smaller: 260, 520, 1040.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool has_root_rights() { return false; }

void sleep_for(std::chrono::milliseconds duration) {
  ::Sleep(static_cast<DWORD>(duration.count()));
}

const char* executable_suffix() { return ".exe"; }

}  // namespace os
