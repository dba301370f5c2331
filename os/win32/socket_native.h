#pragma once
// What the socket implementation files share: the Winsock start-up and access to the handle
// inside an os::Socket.

#include "os/socket.h"
#include "os/win32/win32.h"

namespace os::win32 {

// Winsock is started once, on first use, and left running for the life of the process.
inline bool winsock_started() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

inline IoError last_socket_error() { return IoError::system(::WSAGetLastError()); }

}  // namespace os::win32

namespace os {

struct Socket::Native {
  static SOCKET handle(const Socket& s) { return static_cast<SOCKET>(s.handle_); }
  static Socket adopt(SOCKET handle) {
    Socket s;
    s.handle_ = handle == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(handle);
    return s;
  }
};

}  // namespace os
