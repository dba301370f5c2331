#pragma once
// What the running process has used so far, for benchmarks: its peak memory (resident set /
// working set) and its processor time (user and system).

#include <cstddef>

namespace os {

std::size_t peak_memory_bytes();
double cpu_seconds();

}  // namespace os
