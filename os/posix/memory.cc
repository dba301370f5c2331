#include "os/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace os {

void advise_large_pages(std::span<char> buffer) {
#ifdef MADV_HUGEPAGE
  // Only the large pages that lie wholly inside the buffer: the rest may belong to other
  // allocations, whose memory the hint must not grow.
  constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (begin + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t last = (begin + buffer.size()) & ~(large_page - 1);
  if (first < last) {
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#else
  (void)buffer;
#endif
}

}  // namespace os
