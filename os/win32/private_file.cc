/*
 * Forwards to read_regular_file, whose limit and disk-files-only rule apply unchanged.
 */
#include "os/private_file.h"
#include "os/regular_file.h"

namespace os {

Result<std::string> read_private_file(const std::filesystem::path& path, std::size_t limit) {
  return read_regular_file(path, limit);
}

}  // namespace os
