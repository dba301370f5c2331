#pragma once
// IPv4 TCP sockets on the loopback interface. Sockets are never inherited by child processes.
// A write to a peer that has gone is an error value, never the death of the process.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "os/error.h"

namespace os {

// One socket, closed with its owner.
class Socket {
 public:
  Socket() = default;
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  bool valid() const;

  // Sends some of `bytes`; how many were taken.
  Result<std::size_t> send_some(std::string_view bytes);
  // Sends all of `bytes`, repeating after partial sends.
  Status send_all(std::string_view bytes);
  // Receives up to buffer.size() bytes; 0 when the peer has closed the connection.
  Result<std::size_t> receive(std::span<char> buffer);

  // A connection to 127.0.0.1 at `port`, made without blocking for longer than `wait`.
  static Result<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds wait);
  // Sends small writes at once instead of holding them back for coalescing.
  Status set_no_delay();
  // How long one blocked send or receive may take before it fails (see is_timed_out).
  Status set_send_timeout(std::chrono::milliseconds timeout);
  Status set_receive_timeout(std::chrono::milliseconds timeout);
  // A second socket for the same connection.
  Result<Socket> duplicate() const;
  // The peer's port when the peer has an IPv4 or IPv6 address.
  std::optional<std::uint16_t> peer_port() const;

  // Opaque system handle; only the platform implementation looks inside.
  struct Native;

 private:
  friend struct Native;
  std::intptr_t handle_ = -1;
};

// A send or receive that failed because its time-out ran out or it would have blocked.
bool is_timed_out(const IoError& error);
// A receive on a connection that was shut down, which counts as the end of the stream.
bool is_shut_down(const IoError& error);

}  // namespace os
