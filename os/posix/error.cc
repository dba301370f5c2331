#include <cerrno>
#include <cstring>

#include "os/error.h"

namespace os {

IoError last_system_error() { return IoError::system(errno); }

ErrorKind kind_of_system_code(int code) {
  switch (code) {
    case EACCES:
    case EPERM:
      return ErrorKind::PermissionDenied;
    case ENOENT:
      return ErrorKind::NotFound;
    case EINVAL:
      return ErrorKind::InvalidInput;
    default:
      return ErrorKind::Other;
  }
}

std::string system_message(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text;
}

}  // namespace os
