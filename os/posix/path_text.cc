/*
 * Turns paths into displayable UTF-8, and arguments into paths byte for byte.
 */
#include "os/text.h"

namespace os {

std::string display_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::filesystem::path path_from_arg(std::string_view arg) {
  return std::filesystem::path(std::string(arg));
}

}  // namespace os
