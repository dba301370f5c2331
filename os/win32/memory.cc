#include "os/memory.h"

namespace os {

// Large pages on Windows need a privilege a user's process does not hold; the hint is dropped.
void advise_large_pages(std::span<char>) {}

}  // namespace os
