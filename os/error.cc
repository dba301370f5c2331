#include "os/error.h"

namespace os {

IoError IoError::system(int code) { return IoError(kind_of_system_code(code), code, {}); }

IoError IoError::custom(ErrorKind kind, std::string message) {
  return IoError(kind, std::nullopt, std::move(message));
}

std::string IoError::display() const {
  const std::string shown =
      code_ ? system_message(*code_) + " (os error " + std::to_string(*code_) + ")" : message_;
  return subject_.empty() ? shown : subject_ + ": " + shown;
}

IoError IoError::about(const std::string& subject) const {
  IoError error = *this;
  error.subject_ = subject_.empty() ? subject : subject + ": " + subject_;
  return error;
}

}  // namespace os
