#pragma once
// Environment variables. An unset variable is absent; a variable set to "" is an empty value.

#include <filesystem>
#include <optional>

namespace os {

std::optional<std::filesystem::path> env_path(const char* name);

}  // namespace os
