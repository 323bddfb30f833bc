#pragma once
// Deterministic sprite sheets for the benchmarks, saved the way artists' tools save them.
//
// easy:  one 64 × 64 cell in four holds a flat-edged sprite of noisy colour, the rest is
//        transparent; rows stored unfiltered.
// heavy: about 80 % of the cells hold a rendered-looking sprite (colour gradient, shading,
//        per-pixel noise, an anti-aliased translucent rim, colour left under alpha 0 around
//        it; about one body in ten translucent); the other cells are empty, some with junk
//        colour under alpha 0. Saved by libpng at its default settings (zlib level 6, adaptive
//        filters), which picks Paeth for most rows.

#include <cstdint>
#include <string>
#include <vector>

#include "mirvane/image.h"

namespace mirvane::bench {

enum class SheetKind { kEasy, kHeavy };

inline constexpr int64_t kSheetSide = 8192;
inline constexpr int64_t kSheetCell = 64;

// The pixels of a sheet of side × side (a multiple of kSheetCell).
RgbaImage makeSheetPixels(SheetKind kind, int64_t side = kSheetSide);

// The PNG file of those pixels, written as described above.
std::vector<uint8_t> makeSheetPng(SheetKind kind, int64_t side = kSheetSide);

// The same file from a cache folder, written there on first use; empty on failure.
std::vector<uint8_t> cachedSheetPng(SheetKind kind, const std::string& folder);

const char* sheetName(SheetKind kind);

}  // namespace mirvane::bench
