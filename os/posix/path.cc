/*
 * Path questions answered from the text, the file system and the environment; user_config_home
 * combines them to find the configuration folder.
 */
#include "os/path.h"

#include <sys/stat.h>

#include "os/env.h"

namespace os {

bool is_absolute_path(const std::filesystem::path& path) {
  return !path.native().empty() && path.native().front() == '/';
}

std::filesystem::path join_path(const std::filesystem::path& base,
                                const std::filesystem::path& component) {
  std::string joined = base.native();
  // Adds a slash only where needed: "/a" and "/a/" both give "/a/b", and an empty base leaves the
  // component relative.
  if (!joined.empty() && joined.back() != '/') joined += '/';
  return joined + component.native();
}

bool is_existing_directory(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::filesystem::path> user_config_home() {
  // A relative value is passed over, falling back to HOME.
  if (auto xdg = env_path("XDG_CONFIG_HOME"); xdg && is_absolute_path(*xdg)) return *xdg;
  if (auto home = env_path("HOME"); home && is_absolute_path(*home)) {
    return join_path(*home, ".config");
  }
  return std::nullopt;
}

}  // namespace os
