#pragma once
// The process's standard input and output as raw byte streams: no text-mode translation and no
// buffering of our own, so what write_stdout accepted has been handed to the system.

#include <cstddef>
#include <span>
#include <string_view>

#include "os/error.h"

namespace os {

// Reads up to buffer.size() bytes from standard input; 0 at end of input.
Result<std::size_t> read_stdin(std::span<char> buffer);

// Writes all bytes to standard output.
Status write_stdout(std::string_view bytes);

}  // namespace os
