/*
 * Builds errors from a system code or the program's own message; whether a code is present decides
 * the text shown.
 */
#include "os/error.h"

namespace os {

IoError IoError::system(int code) { return IoError(kind_of_system_code(code), code, {}); }

IoError IoError::custom(ErrorKind kind, std::string message) {
  return IoError(kind, std::nullopt, std::move(message));
}

std::string IoError::display() const {
  if (!code_) return message_;
  return system_message(*code_) + " (os error " + std::to_string(*code_) + ")";
}

}  // namespace os
