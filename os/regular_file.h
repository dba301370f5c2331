#pragma once
// Reading a file that should be a small regular one, such as another program's configuration:
// the open never blocks, what was opened (not the name) is checked to be a regular file, and
// at most one byte past the limit is read. A FIFO, a device or a file past the limit in its
// place is refused at once ("not a regular file", "too large: ..."), never waited on or read
// without end. Links are followed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "os/error.h"

namespace os {

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

// What the platforms' readers share: the refusal of what is not a regular file, and the reading
// of one that claims `size` bytes through `read` (bytes into the buffer, 0 at the end), which
// refuses a file past the limit before reading and stops one byte past it.
IoError not_a_regular_file();
Result<std::string> read_within(std::uintmax_t size, std::size_t limit,
                                const std::function<Result<std::size_t>(char*, std::size_t)>& read);

}  // namespace os
