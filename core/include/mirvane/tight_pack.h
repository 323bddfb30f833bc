#pragma once
// Tight packing: slots (a sprite grown by its extruded border) placed anywhere on as few and as
// small sheets as the packer can make, under a limit on a sheet's side. No rotation.

#include <cstdint>
#include <span>
#include <vector>

#include "mirvane/parallel.h"
#include "mirvane/result.h"

namespace mirvane {

// The largest sheet side the tight layout offers by default.
inline constexpr int64_t kDefaultMaxSheetSize = 4096;

struct TightSlot {
  int64_t w = 0;  // 1 .. kMaxImageSide
  int64_t h = 0;
  // The sprites this slot stands for (identical sprites merged into it), counted against
  // maxPerSheet; at least 1, and at most maxPerSheet where that is set.
  int64_t sprites = 1;
};

struct TightSettings {
  int64_t padding = 0;  // the least gap between two slots
  int64_t margin = 0;   // the least gap between a slot and its sheet's edge
  // No sheet is wider or taller, except one holding a single slot that cannot fit within it.
  int64_t maxSize = kDefaultMaxSheetSize;
  bool pot = false;  // every sheet's sides are powers of two (so at most the largest in maxSize)
  // 0: no limit. Otherwise the slots are taken in input order in runs of at most this many
  // sprites, as the grid layout cuts its sheets, and each run fills sheets of its own.
  int64_t maxPerSheet = 0;
};

struct TightSheet {
  int64_t width = 0;
  int64_t height = 0;
  bool oversized = false;  // the sheet of one slot larger than maxSize (with the margin)
};

struct TightPlace {
  int64_t sheet = 0;  // index into TightLayout::sheets
  int64_t x = 0;      // the slot's top-left corner on that sheet
  int64_t y = 0;
};

struct TightLayout {
  std::vector<TightSheet> sheets;  // each run's packed sheets, then its oversized slots' sheets
  std::vector<TightPlace> places;  // one per input slot, in input order
  // Slots larger than maxSize (with the margin), each alone on a sheet of its own size: the
  // slot and the margin, rounded up to powers of two with pot.
  int64_t oversized = 0;
};

// Packs the slots onto sheets: each run's slots fill a sheet after another, each sheet
// shrunk to what it holds. The same slots and settings give the same layout whatever parallel
// spreads (it only runs the candidate packings side by side). Fails on a slot of invalid size
// or sprite count, on more than kMaxSprites slots, or when a sheet exceeds the image limits.
Result<TightLayout> packTight(std::span<const TightSlot> slots, const TightSettings& settings,
                              const ParallelFor& parallel = runInOrder);

}  // namespace mirvane
