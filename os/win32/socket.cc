#include "os/socket.h"

#include <algorithm>

#include "os/win32/socket_native.h"

namespace os {

using win32::last_socket_error;
using win32::winsock_started;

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

Result<Listener> Listener::open_loopback() { return open_loopback(SOMAXCONN); }

Result<Listener> Listener::open_loopback(int backlog) {
  if (!winsock_started()) return std::unexpected(last_socket_error());
  Socket socket = Socket::Native::adopt(
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket.valid()) return std::unexpected(last_socket_error());
  const SOCKET handle = Socket::Native::handle(socket);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(handle, backlog) != 0) {
    return std::unexpected(last_socket_error());
  }
  int length = sizeof address;
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(last_socket_error());
  }
  return Listener(std::move(socket), ntohs(address.sin_port));
}

Result<Socket> Listener::accept() {
  Socket accepted =
      Socket::Native::adopt(::accept(Socket::Native::handle(socket_), nullptr, nullptr));
  if (!accepted.valid()) return std::unexpected(last_socket_error());
  // An accepted socket takes over the listener's settings, but not its inheritance flag.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(Socket::Native::handle(accepted)),
                         HANDLE_FLAG_INHERIT, 0);
  return accepted;
}

}  // namespace os
