#include "os/stdio.h"

#include <algorithm>

#include "os/win32/win32.h"
#include "os/win32/write_all.h"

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
  return win32::write_all(::GetStdHandle(STD_OUTPUT_HANDLE), bytes);
}

}  // namespace os
