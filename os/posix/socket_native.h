#pragma once
// What the socket implementation files share: access to the descriptor inside an os::Socket.

#include "os/socket.h"

namespace os {

struct Socket::Native {
  static int fd(const Socket& s) { return static_cast<int>(s.handle_); }
  static Socket adopt(int fd) {
    Socket s;
    s.handle_ = fd;
    return s;
  }
};

}  // namespace os
