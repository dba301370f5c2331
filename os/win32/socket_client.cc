// The client side of loopback sockets: connecting to another program's listener.

#include <chrono>

#include "os/win32/socket_native.h"
// After the socket headers, which it needs.
#include "os/socket_peer.h"

namespace os {

using win32::last_socket_error;
using win32::winsock_started;

namespace {

// Overlapped sockets, so that send and receive time-outs work; never inherited.
constexpr DWORD socket_flags = WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT;

Status set_option(SOCKET handle, int level, int name, const void* value, int size) {
  if (::setsockopt(handle, level, name, static_cast<const char*>(value), size) != 0) {
    return std::unexpected(last_socket_error());
  }
  return {};
}

// FIONBIO takes the opposite sense: nonzero turns blocking off.
Status set_blocking(SOCKET handle, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  if (::ioctlsocket(handle, static_cast<long>(FIONBIO), &non_blocking) != 0) {
    return std::unexpected(last_socket_error());
  }
  return {};
}

// Waits for a non-blocking connect to finish; WSAETIMEDOUT when it does not within `wait`.
Status finish_connect(SOCKET handle, std::chrono::milliseconds wait) {
  // Winsock reports a connect that succeeded in the write set and one that failed in the except
  // set. Both are watched, or a failure would look like a time-out.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(handle, &writable);
  FD_SET(handle, &failed);
  timeval tv{};
  // A wait of 1500 ms becomes 1 second and 500000 microseconds.
  tv.tv_sec = static_cast<long>(wait.count() / 1000);
  tv.tv_usec = static_cast<long>(wait.count() % 1000 * 1000);
  // Winsock ignores the first argument, so 0 will do.
  const int ready = ::select(0, nullptr, &writable, &failed, &tv);
  if (ready == SOCKET_ERROR) return std::unexpected(last_socket_error());
  if (ready == 0) return std::unexpected(IoError::system(WSAETIMEDOUT));
  int error = 0;
  int size = sizeof error;
  // select tells only that the connect has ended; SO_ERROR holds how it ended.
  if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
    return std::unexpected(last_socket_error());
  }
  if (error != 0) return std::unexpected(IoError::system(error));
  // The except set alone also means failure. Without this check, a failed connect whose SO_ERROR
  // reads 0 would be returned as connected.
  if (FD_ISSET(handle, &failed)) return std::unexpected(IoError::system(WSAECONNREFUSED));
  return {};
}

}  // namespace

// Connects in non-blocking mode so that `wait` bounds the attempt, then goes back to blocking mode
// for the caller. Once the socket exists, an early return closes it through the destructor of
// `socket`, after the error to return has been read.
Result<Socket> Socket::connect_loopback(std::uint16_t port, std::chrono::milliseconds wait) {
  if (!winsock_started()) return std::unexpected(last_socket_error());
  Socket socket =
      Native::adopt(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, socket_flags));
  if (!socket.valid()) return std::unexpected(last_socket_error());
  const SOCKET handle = Native::handle(socket);
  if (auto ok = set_blocking(handle, false); !ok) return std::unexpected(ok.error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // A non-blocking connect normally fails at once with WSAEWOULDBLOCK, meaning it is under way;
  // finish_connect then waits for the outcome. Other errors are final.
  if (::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return std::unexpected(last_socket_error());
    if (auto connected = finish_connect(handle, wait); !connected) {
      return std::unexpected(connected.error());
    }
  }
  // The send and receive time-outs set below act on blocking calls, so the mode has to be restored
  // before the socket is handed out.
  if (auto ok = set_blocking(handle, true); !ok) return std::unexpected(ok.error());
  return socket;
}

Status Socket::set_no_delay() {
  const BOOL on = TRUE;
  return set_option(Native::handle(*this), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Status Socket::set_send_timeout(std::chrono::milliseconds timeout) {
  // Winsock takes this time-out as a DWORD of milliseconds, not as a timeval; 0 means wait without
  // limit.
  const DWORD ms = static_cast<DWORD>(timeout.count());
  return set_option(Native::handle(*this), SOL_SOCKET, SO_SNDTIMEO, &ms, sizeof ms);
}

Status Socket::set_receive_timeout(std::chrono::milliseconds timeout) {
  const DWORD ms = static_cast<DWORD>(timeout.count());
  return set_option(Native::handle(*this), SOL_SOCKET, SO_RCVTIMEO, &ms, sizeof ms);
}

// Makes a second handle to the same connection: the socket is described for this very process, and
// a new one is built from that description. Each Socket closes its own handle, and the connection
// stays open until the last of them is closed. Options and the blocking mode belong to the shared
// socket, so a change through one shows in the other.
Result<Socket> Socket::duplicate() const {
  WSAPROTOCOL_INFOW info{};
  if (::WSADuplicateSocketW(Native::handle(*this), ::GetCurrentProcessId(), &info) != 0) {
    return std::unexpected(last_socket_error());
  }
  Socket copy = Native::adopt(::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO,
                                           FROM_PROTOCOL_INFO, &info, 0, socket_flags));
  if (!copy.valid()) return std::unexpected(last_socket_error());
  return copy;
}

std::optional<std::uint16_t> Socket::peer_port() const {
  return peer_port_of<int>(Native::handle(*this));
}

// A connect that runs out of time, or a blocking call that hits its time-out, gives WSAETIMEDOUT;
// WSAEWOULDBLOCK is what a non-blocking socket gives when it would have to wait.
bool is_timed_out(const IoError& error) {
  const auto code = error.code();
  return code == WSAETIMEDOUT || code == WSAEWOULDBLOCK;
}

bool is_shut_down(const IoError& error) { return error.code() == WSAESHUTDOWN; }

}  // namespace os
