/*
 * Listens for TCP connections on the IPv4 loopback address, at a port the system picks. The socket
 * is bound, set listening and then asked for its port, which is kept in the Listener for clients
 * to connect to. accept hands out one Socket for each connection.
 */
#include "os/testing/listener.h"
#include "os/win32/socket_native.h"

namespace os {

using win32::last_socket_error;
using win32::winsock_started;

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
  // Port 0 asks the system for a free port. getsockname below overwrites `address` with the real
  // one, in network byte order, hence ntohs.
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

// Waits until a client connects, since the listening socket is left in blocking mode.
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
