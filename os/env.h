#pragma once
// Environment variables. An unset variable is absent; a variable set to "" is an empty value.

#include <filesystem>
#include <optional>

namespace os {

std::optional<std::filesystem::path> env_path(const char* name);

// Sets (or, with no value, removes) a variable of this process; children inherit it.
void set_env(const char* name, const std::optional<std::filesystem::path>& value);

}  // namespace os
