#include "os/error.h"
#include "os/win32/wide.h"
#include "os/win32/win32.h"

namespace os {

IoError last_system_error() { return IoError::system(static_cast<int>(::GetLastError())); }

ErrorKind kind_of_system_code(int code) {
  switch (code) {
    case 5:      // ERROR_ACCESS_DENIED
    case 10013:  // WSAEACCES
      return ErrorKind::PermissionDenied;
    case 2:   // ERROR_FILE_NOT_FOUND
    case 3:   // ERROR_PATH_NOT_FOUND
    case 15:  // ERROR_INVALID_DRIVE
    case 53:  // ERROR_BAD_NETPATH
    case 67:  // ERROR_BAD_NET_NAME
      return ErrorKind::NotFound;
    default:  // a sharing violation (32) among them: it is not a lack of rights
      return ErrorKind::Other;
  }
}

std::string system_message(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "Unknown error";
  std::wstring text(buffer, length);
  ::LocalFree(buffer);
  // The message ends in a line break; its full stop is part of the text and stays.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
  if (text.empty()) return "Unknown error";
  return win32::utf8_lossy_from_wide(text);
}

}  // namespace os
