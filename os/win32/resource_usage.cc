/*
 * Reports the peak working set and the processor time of the calling process from the system's own
 * counters. Both functions return 0 when the query fails, so a caller cannot tell failure from a
 * true zero.
 */
#include "os/resource_usage.h"
#include "os/win32/win32.h"
// After <windows.h>, which it needs.
#include <psapi.h>

namespace os {

std::size_t peak_memory_bytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
}

double cpu_seconds() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                               t.dwLowDateTime);
  };
  // Kernel ticks of 15,000,000 and user ticks of 5,000,000 give 2.0 seconds.
  return (ticks(kernel) + ticks(user)) / 1e7;  // 100 ns units
}

}  // namespace os
