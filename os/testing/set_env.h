#pragma once
// Changing this process's environment, for tests, benchmarks and tools; the programs only read
// theirs (os/env.h).

#include <filesystem>
#include <optional>

namespace os {

// Sets (or, with no value, removes) a variable of this process; children inherit it.
void set_env(const char* name, const std::optional<std::filesystem::path>& value);

}  // namespace os
