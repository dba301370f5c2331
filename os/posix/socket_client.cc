// The client side of loopback sockets: connecting to another program's listener.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "os/posix/portable.h"
#include "os/posix/socket_native.h"
// After the socket headers, which it needs.
#include "os/socket_peer.h"

namespace os {

namespace {

// 1500 ms become 1 s and 500000 µs; the microseconds must stay below one million.
timeval to_timeval(std::chrono::milliseconds duration) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(duration.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(duration.count() % 1000 * 1000);
  return tv;
}

Status set_option(int fd, int level, int name, const void* value, socklen_t size) {
  if (::setsockopt(fd, level, name, value, size) != 0) {
    return std::unexpected(last_system_error());
  }
  return {};
}

// Where a send cannot be told not to raise SIGPIPE (no MSG_NOSIGNAL), the socket can.
Status no_sigpipe([[maybe_unused]] int fd) {
#if !defined(MSG_NOSIGNAL) && defined(SO_NOSIGPIPE)
  const int on = 1;
  return set_option(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#else
  return {};
#endif
}

// Waits for a non-blocking connect to finish; ETIMEDOUT when it does not within `wait`.
Status finish_connect(int fd, std::chrono::milliseconds wait) {
  pollfd watched{fd, POLLOUT, 0};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Worked out anew each round, so that a signal does not start the whole wait again.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed, `left` can be negative, which poll would take as waiting
    // without end. At 0 it looks once and returns.
    const int ready = ::poll(&watched, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready > 0) break;
    if (ready == 0) return std::unexpected(IoError::system(ETIMEDOUT));
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
  // The socket also turns writable when the connect failed. SO_ERROR tells which it was, for
  // example ECONNREFUSED when nobody listens.
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    return std::unexpected(last_system_error());
  }
  if (error != 0) return std::unexpected(IoError::system(error));
  return {};
}

}  // namespace

// The socket starts non-blocking so that `wait` can limit the connect, and is blocking again when
// returned. On an error return, `socket` closes the descriptor.
Result<Socket> Socket::connect_loopback(std::uint16_t port, std::chrono::milliseconds wait) {
#if QUILL_HAVE_SOCK_CLOEXEC
  Socket socket = Native::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
#else
  Socket socket = Native::adopt(posix::portable::socket_cloexec(AF_INET, SOCK_STREAM, true));
#endif
  if (!socket.valid()) return std::unexpected(last_system_error());
  const int fd = Native::fd(socket);
  if (auto quiet = no_sigpipe(fd); !quiet) return std::unexpected(quiet.error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // An interrupted connect goes on in the background, so EINTR is waited for just like
    // EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(last_system_error());
    if (auto connected = finish_connect(fd, wait); !connected) {
      return std::unexpected(connected.error());
    }
  }
  // Later sends and receives are meant to block, with the timeouts set below as their limit.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(last_system_error());
  }
  return socket;
}

// Sends small pieces at once instead of holding them back to join them with later ones.
Status Socket::set_no_delay() {
  const int on = 1;
  return set_option(Native::fd(*this), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Zero means no limit, not an immediate return. A send that runs out of time fails with EAGAIN,
// which is_timed_out recognises.
Status Socket::set_send_timeout(std::chrono::milliseconds timeout) {
  const timeval tv = to_timeval(timeout);
  return set_option(Native::fd(*this), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Status Socket::set_receive_timeout(std::chrono::milliseconds timeout) {
  const timeval tv = to_timeval(timeout);
  return set_option(Native::fd(*this), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Both objects refer to one socket, so options and timeouts set through one hold for the other.
// Each closes only its own descriptor, and the connection lasts until both are closed.
Result<Socket> Socket::duplicate() const {
  Socket copy = Native::adopt(::fcntl(Native::fd(*this), F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) return std::unexpected(last_system_error());
  return copy;
}

std::optional<std::uint16_t> Socket::peer_port() const {
  return peer_port_of<socklen_t>(Native::fd(*this));
}

bool is_timed_out(const IoError& error) {
  const auto code = error.code();
  // EAGAIN or EWOULDBLOCK comes from a send or receive timeout, ETIMEDOUT from finish_connect. An
  // error without a system code matches none of them.
  return code == EAGAIN || code == EWOULDBLOCK || code == ETIMEDOUT;
}

bool is_shut_down(const IoError& error) { return error.code() == ESHUTDOWN; }

}  // namespace os
