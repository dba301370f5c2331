/*
 * Reads the file with plain read_file(), adding no check of its own.
 */
#include "os/private_file.h"
#include "os/fs.h"

namespace os {

Result<std::string> read_private_file(const std::filesystem::path& path) { return read_file(path); }

}  // namespace os
