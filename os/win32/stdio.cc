#include "os/stdio.h"

#include <algorithm>

#include "os/win32/win32.h"

namespace os {

// ReadFile and WriteFile on the standard handles never translate bytes, unlike the C runtime's
// text-mode streams.
Result<std::size_t> read_stdin(std::span<char> buffer) {
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD n = 0;
  if (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer.data(), chunk, &n, nullptr)) return n;
  // The writer closing its end of a pipe is the end of input, not an error.
  if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
  return std::unexpected(last_system_error());
}

Status write_stdout(std::string_view bytes) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(out, bytes.data(), chunk, &written, nullptr)) {
      return std::unexpected(last_system_error());
    }
    if (written == 0) return std::unexpected(IoError::system(ERROR_WRITE_FAULT));
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace os
