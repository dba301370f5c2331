#pragma once
// The I/O error every failing operation returns: a kind the callers decide on, the raw system
// code kept as the system gave it (Win32/WSA code or errno), and a display text.

#include <expected>
#include <optional>
#include <string>

namespace os {

enum class ErrorKind { NotFound, PermissionDenied, InvalidInput, InvalidData, Other };

class IoError {
 public:
  // An error the operating system reported; its kind follows from the code.
  static IoError system(int code);
  // An error the program makes itself; it is shown by its own message.
  static IoError custom(ErrorKind kind, std::string message);

  ErrorKind kind() const { return kind_; }
  // The raw system code, absent for an error the program made itself.
  std::optional<int> code() const { return code_; }
  // The message, or for a system error "<system message> (os error <code>)", after the
  // subject when one was given.
  std::string display() const;
  // The same error about `subject` (a file's name): shown as "<subject>: <display>".
  IoError about(const std::string& subject) const;

 private:
  IoError(ErrorKind kind, std::optional<int> code, std::string message)
      : kind_(kind), code_(code), message_(std::move(message)) {}
  ErrorKind kind_;
  std::optional<int> code_;
  std::string message_;
  std::string subject_;
};

template <class T>
using Result = std::expected<T, IoError>;
using Status = std::expected<void, IoError>;

// The error of the calling thread's last failed system call (GetLastError / errno).
IoError last_system_error();

// Platform parts: the kind a system code has, and the system's text for it.
ErrorKind kind_of_system_code(int code);
std::string system_message(int code);

}  // namespace os
