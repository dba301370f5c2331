#include "os/testing/resource_usage.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace os {

namespace {
rusage own_usage() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage;
}
double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}
}  // namespace

std::size_t peak_memory_bytes() {
#ifdef __APPLE__
  constexpr std::size_t kUnit = 1;  // bytes
#else
  constexpr std::size_t kUnit = 1024;  // KiB
#endif
  return static_cast<std::size_t>(own_usage().ru_maxrss) * kUnit;
}

double cpu_seconds() {
  const rusage usage = own_usage();
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The high-water mark of the program's own memory: unlike the rusage of a waited child, it
// does not count what the child shared with its parent before exec.
std::size_t peak_memory_bytes(unsigned long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;  // in kB
  }
  return 0;
}

double cpu_seconds(unsigned long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // Fields after the command name, which ends at the last ')': state is the first, utime the
  // 12th and stime the 13th.
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace os
