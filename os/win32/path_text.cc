/*
 * Converts a path to text for display, and an argument, taken as WTF-8, to a path.
 */
#include "os/text.h"
#include "os/win32/wide.h"

namespace os {

std::string display_text(const std::filesystem::path& path) {
  return win32::utf8_lossy_from_wide(path.native());
}

std::filesystem::path path_from_arg(std::string_view arg) {
  return std::filesystem::path(win32::wide_from_wtf8(arg));
}

}  // namespace os
