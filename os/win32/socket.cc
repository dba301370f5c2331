/*
 * Owns a Winsock handle, stored as an integer where -1 means none. A move leaves -1 in the source,
 * so a handle has one owner and is closed once. Sending and receiving make a single Winsock call
 * each and return its count, which may be less than was asked.
 */
#include "os/socket.h"

#include <algorithm>

#include "os/win32/socket_native.h"

namespace os {

using win32::last_socket_error;

Socket::Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (valid()) ::closesocket(Native::handle(*this));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

Socket::~Socket() {
  if (valid()) ::closesocket(Native::handle(*this));
}

bool Socket::valid() const { return handle_ != -1; }

Result<std::size_t> Socket::send_some(std::string_view bytes) {
  // Winsock takes an int length; the cap keeps a 3 GiB view from turning negative, and sends at
  // most 1 GiB of it.
  const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30));
  const int n = ::send(Native::handle(*this), bytes.data(), chunk, 0);
  if (n == SOCKET_ERROR) return std::unexpected(last_socket_error());
  return static_cast<std::size_t>(n);
}

Result<std::size_t> Socket::receive(std::span<char> buffer) {
  const int chunk = static_cast<int>(std::min<std::size_t>(buffer.size(), 1u << 30));
  const int n = ::recv(Native::handle(*this), buffer.data(), chunk, 0);
  if (n == SOCKET_ERROR) return std::unexpected(last_socket_error());
  return static_cast<std::size_t>(n);
}

}  // namespace os
