#include "os/regular_file.h"

#include <algorithm>

namespace os {

namespace {

IoError too_large(std::uintmax_t size, std::size_t limit) {
  return IoError::custom(ErrorKind::InvalidData, "too large: " + std::to_string(size) +
                                                     " bytes, more than " + std::to_string(limit));
}

}  // namespace

IoError not_a_regular_file() {
  return IoError::custom(ErrorKind::InvalidData, "not a regular file");
}

Result<std::string> read_within(
    std::uintmax_t size, std::size_t limit,
    const std::function<Result<std::size_t>(char*, std::size_t)>& read) {
  if (size > limit) return std::unexpected(too_large(size, limit));
  // One byte past the limit tells a file that grew since, or a size that was not its own.
  std::string content(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == content.size()) {
      if (got > limit) return std::unexpected(too_large(got, limit));
      content.resize(got + std::min(limit - got, got) + 1);
    }
    auto n = read(content.data() + got, content.size() - got);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    got += *n;
  }
  content.resize(got);
  return content;
}

}  // namespace os
