/*
 * Cuts lines from the front of pending_ and receives more only when no line feed is there; a
 * failed receive counts as the end.
 */
#include "os/testing/line_reader.h"

#include <utility>

namespace os {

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
      // Goes round again so that whatever is left without a line feed is still returned.
      continue;
    }
    pending_.append(buffer, *got);
  }
}

}  // namespace os
