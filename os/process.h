#pragma once
// The running process: its id, its executable, its rights, sleeping.

#include <chrono>
#include <filesystem>
#include <string>

#include "os/error.h"

namespace os {

unsigned long current_pid();

// The full path of the running executable.
Result<std::filesystem::path> executable_path();

// Whether this process has the system's full rights (POSIX: its effective user is root).
// Windows: never; it has no authorisation helper to be started by.
bool has_root_rights();

void sleep_for(std::chrono::milliseconds duration);

// "" on POSIX, ".exe" on Windows.
const char* executable_suffix();

}  // namespace os
