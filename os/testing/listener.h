#pragma once
// Accepting loopback connections: the other end of the programs' sockets in tests, tools and
// benchmarks (the programs only connect).

#include <cstdint>
#include <utility>

#include "os/error.h"
#include "os/socket.h"

namespace os {

// A socket listening on 127.0.0.1 at a port the system chose.
class Listener {
 public:
  static Result<Listener> open_loopback();
  // Room for only about `backlog` connections waiting to be accepted; once that is full the
  // system drops further connection attempts, which then never complete.
  static Result<Listener> open_loopback(int backlog);

  std::uint16_t port() const { return port_; }
  // Waits for the next connection.
  Result<Socket> accept();

 private:
  Listener(Socket socket, std::uint16_t port) : socket_(std::move(socket)), port_(port) {}
  Socket socket_;
  std::uint16_t port_ = 0;
};

}  // namespace os
