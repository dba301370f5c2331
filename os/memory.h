#pragma once
// Hints about how the system backs a process's own memory.

#include <span>

namespace os {

// Asks the system to back a large buffer with large pages where it offers them without
// privileges: a 64 MiB buffer is then mapped in a few dozen steps instead of sixteen thousand,
// which matters most under virtualisation, where each first touch of a page is costly. Only a
// hint: nothing fails, and a system without such pages ignores it.
void advise_large_pages(std::span<char> buffer);

}  // namespace os
