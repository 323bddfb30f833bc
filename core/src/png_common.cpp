#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdint>

#include "png_internal.h"

namespace mirvane::png_detail {

// A fresh buffer costs a page fault per 4 KiB page on first touch, which for a big sheet's
// scanlines took as long as half the compression. Only for blocks large enough to be mapped on
// their own, so no other allocation shares the advice.
void adviseHugePages(uint8_t* p, int64_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr int64_t kMinSize = int64_t{32} << 20;
  constexpr uintptr_t kPage = 4096;
  if (size < kMinSize) return;
  const auto start = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(size)) & ~(kPage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)p;
  (void)size;
#endif
}

}  // namespace mirvane::png_detail
