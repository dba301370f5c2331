/*
 * Reads a process's peak working set and its CPU time from Win32, for the calling process or for
 * one given by pid. The pid forms first open a handle with query rights and hand it to the same
 * helpers. A process that cannot be opened or queried yields 0, so 0 can also mean unknown.
 */
#include "os/testing/resource_usage.h"

#include "os/win32/handle.h"
#include "os/win32/win32.h"
// After <windows.h>, which it needs.
#include <psapi.h>

namespace os {

namespace {

std::size_t peak_memory_of(HANDLE process) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::K32GetProcessMemoryInfo(process, &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
}

double cpu_seconds_of(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  // The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
  // undefined.
  const auto ticks = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                               t.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) / 1e7;  // 100 ns units
}

win32::Handle open_for_query(unsigned long pid) {
  return win32::Handle(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE,
                                     static_cast<DWORD>(pid)));
}

}  // namespace

// GetCurrentProcess returns a pseudo handle that needs no closing, so no owning Handle is made
// here.
std::size_t peak_memory_bytes() { return peak_memory_of(::GetCurrentProcess()); }

double cpu_seconds() { return cpu_seconds_of(::GetCurrentProcess()); }

std::size_t peak_memory_bytes(unsigned long pid) {
  const auto process = open_for_query(pid);
  return process.valid() ? peak_memory_of(process.get()) : 0;
}

double cpu_seconds(unsigned long pid) {
  const auto process = open_for_query(pid);
  return process.valid() ? cpu_seconds_of(process.get()) : 0;
}

}  // namespace os
