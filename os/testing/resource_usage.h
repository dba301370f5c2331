#pragma once
// What a process has used so far, for benchmarks: its peak memory (resident set / working set)
// and its processor time (user and system). 0 when the system does not tell.

#include <cstddef>

namespace os {

// This process.
std::size_t peak_memory_bytes();
double cpu_seconds();

// A running process of ours, by its id (os::Child::id()).
std::size_t peak_memory_bytes(unsigned long pid);
double cpu_seconds(unsigned long pid);

}  // namespace os
