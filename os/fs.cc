/*
 * Narrows a metadata lookup to regular files, turning a failed lookup into absence.
 */
#include "os/fs.h"

namespace os {

std::optional<FileInfo> regular_file_info(const std::filesystem::path& path) {
  auto info = metadata(path);
  if (!info || info->type != FileType::Regular) return std::nullopt;
  return *info;
}

}  // namespace os
