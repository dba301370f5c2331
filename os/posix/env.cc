/*
 * Reads an environment variable as a path, keeping unset apart from set-but-empty.
 */
#include <cstdlib>

#include "os/env.h"

namespace os {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace os
