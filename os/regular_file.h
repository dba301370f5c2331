#pragma once
// Reading a file that should be a small regular one, such as another program's configuration:
// the open never blocks, what was opened (not the name) is checked to be a regular file, and
// at most one byte past the limit is read. A FIFO, a device or a file past the limit in its
// place is refused at once ("not a regular file", "too large: ..."), never waited on or read
// without end. Links are followed.

#include <cstdint>
#include <filesystem>
#include <string>

#include "os/error.h"

namespace os {

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

// The refusals, shared by the platforms' readers.
IoError not_a_regular_file();
IoError too_large(std::uintmax_t size, std::size_t limit);

}  // namespace os
