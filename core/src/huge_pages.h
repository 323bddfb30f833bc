#pragma once
// Big fresh blocks and the kernel's huge pages.

#include <cstdint>

namespace mirvane {

// Asks the kernel for huge pages on a big fresh block: one fault per 2 MiB instead of one per
// 4 KiB on first touch, which for a big sheet cost as long as decoding it. A no-op elsewhere
// and for small blocks. allocateBytes does it for every block it hands out.
void adviseHugePages(uint8_t* p, int64_t size);

}  // namespace mirvane
