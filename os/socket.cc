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

std::optional<std::string> LineReader::read_line() {
  for (;;) {
    if (auto lf = pending_.find('\n'); lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      return line;
    }
    if (ended_) {
      if (pending_.empty()) return std::nullopt;
      return std::exchange(pending_, std::string());
    }
    char buffer[8192];
    auto got = socket_.receive(buffer);
    if (!got || *got == 0) {
      ended_ = true;
      continue;
    }
    pending_.append(buffer, *got);
  }
}

}  // namespace os
