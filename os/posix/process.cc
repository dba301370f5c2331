#include <unistd.h>

#include <thread>

#include "os/process.h"

namespace os {

unsigned long current_pid() { return static_cast<unsigned long>(getpid()); }

Result<std::filesystem::path> executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(last_system_error());
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

const char* executable_suffix() { return ""; }

}  // namespace os
