/*
 * Listens for TCP connections on the IPv4 loopback address and accepts them one at a time. Opening
 * binds, listens and then reads back the port, which is kept beside the socket in the Listener.
 * Accepting waits on that socket and wraps the new descriptor in a Socket of its own.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "os/posix/portable.h"
#include "os/posix/socket_native.h"
#include "os/testing/listener.h"

namespace os {

Result<Listener> Listener::open_loopback() { return open_loopback(SOMAXCONN); }

Result<Listener> Listener::open_loopback(int backlog) {
#if QUILL_HAVE_SOCK_CLOEXEC
  // Setting close-on-exec in the same call leaves no moment in which another thread's fork and
  // exec could inherit the descriptor.
  Socket socket = Socket::Native::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
#else
  Socket socket =
      Socket::Native::adopt(posix::portable::socket_cloexec(AF_INET, SOCK_STREAM, false));
#endif
  if (!socket.valid()) return std::unexpected(last_system_error());
  const int fd = Socket::Native::fd(socket);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one; getsockname below learns which.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0) {
    return std::unexpected(last_system_error());
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(last_system_error());
  }
  // The port comes back in network byte order.
  return Listener(std::move(socket), ntohs(address.sin_port));
}

Result<Socket> Listener::accept() {
  for (;;) {
#if QUILL_HAVE_ACCEPT4
    const int fd = ::accept4(Socket::Native::fd(socket_), nullptr, nullptr, SOCK_CLOEXEC);
#else
    const int fd = posix::portable::accept_cloexec(Socket::Native::fd(socket_));
#endif
    if (fd >= 0) return Socket::Native::adopt(fd);
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
}

}  // namespace os
