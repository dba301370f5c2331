#pragma once
// The port of a connected socket's peer, written once for both systems' socket interfaces,
// which name the same types, constants and calls (os/posix|win32/socket_client.cc include it
// after their own socket headers). `Length` is the address length type of getpeername.

#include <cstdint>
#include <optional>

namespace os {

template <class Length, class Handle>
std::optional<std::uint16_t> peer_port_of(Handle handle) {
  sockaddr_storage address{};
  Length size = sizeof address;
  if (::getpeername(handle, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return std::nullopt;
  }
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return std::nullopt;
}

}  // namespace os
