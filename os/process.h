#pragma once
// The running process: its id, its executable, sleeping.

#include <chrono>
#include <filesystem>
#include <string>

#include "os/error.h"

namespace os {

unsigned long current_pid();

// The full path of the running executable.
Result<std::filesystem::path> executable_path();

void sleep_for(std::chrono::milliseconds duration);

// "" on POSIX, ".exe" on Windows.
const char* executable_suffix();

}  // namespace os
