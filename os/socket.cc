/*
 * Repeats send_some on the unsent rest; a send that takes nothing is an error, lest the loop never
 * end.
 */
#include "os/socket.h"

namespace os {

Status Socket::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    auto sent = send_some(bytes);
    if (!sent) return std::unexpected(sent.error());
    if (*sent == 0) return std::unexpected(IoError::custom(ErrorKind::Other, "nothing was sent"));
    bytes.remove_prefix(*sent);
  }
  return {};
}

}  // namespace os
