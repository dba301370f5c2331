#include "os/machine_folder.h"

namespace os {

Status protect_machine_folder(const std::filesystem::path&) { return {}; }

Result<std::optional<std::string>> changeable_by_standard_users(const std::filesystem::path&) {
  return std::nullopt;
}

}  // namespace os
