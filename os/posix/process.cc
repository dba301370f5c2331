/*
 * Answers questions about the running process, such as its id, its program file and whether it has
 * root's rights, and lets a thread sleep. executable_path has two bodies, chosen at build time,
 * and both report failure as an IoError.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "os/process.h"

#if QUILL_HAVE_NSGETEXECUTABLEPATH
#include <mach-o/dyld.h>

#include <cstdint>
#include <cstring>
#include <memory>
#endif

namespace os {

unsigned long current_pid() { return static_cast<unsigned long>(getpid()); }

#if QUILL_HAVE_NSGETEXECUTABLEPATH

Result<std::filesystem::path> executable_path() {
  std::uint32_t size = 0;
  (void)::_NSGetExecutablePath(nullptr, &size);  // tells the size it needs
  std::string buffer(size, '\0');
  if (::_NSGetExecutablePath(buffer.data(), &size) != 0) {
    return std::unexpected(IoError::system(ENAMETOOLONG));
  }
  // The buffer was sized with room for the ending NUL, which must not become part of the path.
  buffer.resize(std::strlen(buffer.c_str()));
  // The path the program was started by may hold links and "..": name the file itself.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(buffer.c_str(), nullptr),
                                                         &std::free);
  if (!real) return std::unexpected(last_system_error());
  return std::filesystem::path(real.get());
}

#else

// Linux's, and that of systems that mirror its /proc.
Result<std::filesystem::path> executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(last_system_error());
    // readlink cuts a long path without saying so. A result that fills all 256 bytes may be cut,
    // so it is read again with 512.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

#endif

// Goes by the effective user id, so a set-user-ID root program counts.
bool has_root_rights() { return ::geteuid() == 0; }

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

const char* executable_suffix() { return ""; }

}  // namespace os
