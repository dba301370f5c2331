/*
 * Reports the process's peak memory and processor time, both from getrusage.
 */
#include "os/resource_usage.h"

#include <sys/resource.h>

namespace os {

namespace {
rusage own_usage() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage;
}
double seconds(const timeval& t) {
  // 1 s and 500000 µs give 1.5.
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}
}  // namespace

std::size_t peak_memory_bytes() {
  return static_cast<std::size_t>(own_usage().ru_maxrss) * 1024;  // Linux counts in KiB
}

// Adds user and system time, over all threads.
double cpu_seconds() {
  const rusage usage = own_usage();
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace os
