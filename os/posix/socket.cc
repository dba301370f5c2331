/*
 * Owns a socket's descriptor, -1 when there is none, and sends and receives through it. Moving
 * hands the descriptor over, and the last holder closes it.
 */
#include "os/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "os/posix/socket_native.h"

namespace os {

namespace {
#ifdef MSG_NOSIGNAL
constexpr int kNoSigpipe = MSG_NOSIGNAL;
#else
constexpr int kNoSigpipe = 0;  // the socket carries SO_NOSIGPIPE instead
#endif
}  // namespace

Socket::Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (valid()) ::close(Native::fd(*this));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

Socket::~Socket() {
  if (valid()) ::close(Native::fd(*this));
}

bool Socket::valid() const { return handle_ >= 0; }

// May send fewer bytes than given, so callers must go on with the rest. A signal before anything
// was sent only repeats the call.
Result<std::size_t> Socket::send_some(std::string_view bytes) {
  for (;;) {
    const ssize_t n = ::send(Native::fd(*this), bytes.data(), bytes.size(), kNoSigpipe);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
}

// For a non-empty buffer, 0 means the peer has finished sending.
Result<std::size_t> Socket::receive(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::recv(Native::fd(*this), buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
}

}  // namespace os
