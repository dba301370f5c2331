#include "os/regular_file.h"

namespace os {

IoError not_a_regular_file() {
  return IoError::custom(ErrorKind::InvalidData, "not a regular file");
}

IoError too_large(std::uintmax_t size, std::size_t limit) {
  return IoError::custom(ErrorKind::InvalidData, "too large: " + std::to_string(size) +
                                                     " bytes, more than " + std::to_string(limit));
}

}  // namespace os
