#pragma once
// The steps of buildSheets one at a time, for the tests and the benchmarks.

#include <cstdint>
#include <span>
#include <vector>

#include "mirvane/pack.h"

namespace mirvane {

// Selected cells in ascending index order as frames placed nowhere yet (only name, row, col
// and source set); with trim, each cut to its alpha box and empty cells left out.
std::vector<Frame> selectedSprites(const SourceSheet& model, bool trim);

// Smallest power of two >= n (1 for n <= 1). Unsigned so that it cannot overflow: the result
// for any int64_t is at most 2^63.
uint64_t nextPow2(int64_t n);

// The layout of one sheet (SheetLayout, from pack.h). Fails, naming the size and the limit, when
// the sheet would exceed kMaxImageSide or kMaxImageBytes.
Result<SheetLayout> layoutSheet(std::span<const Frame> sprites, const PackSettings& settings);

// Lays out and copies the sprites (their sources) out of source. sprites must not be empty.
Result<Sheet> packSheet(const RgbaImage& source, std::span<const Frame> sprites,
                        const PackSettings& settings);

}  // namespace mirvane
