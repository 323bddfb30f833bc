#pragma once
// Sprites found by their pixels, for sheets that are not grids.
//
// Visible pixels within mergeGap + 1 of each other along a row, a column or a diagonal (at most
// mergeGap fully transparent pixels between them) belong to one sprite. Sprites whose boxes
// overlap are joined until no two boxes overlap; a sprite smaller than minSize on both sides is
// a speck and gives no cell. Each cell is the box of its sprite's visible pixels.
//
// Rows, as a reader reads them, in two passes over the cells taken by top edge (then left
// edge). First the rows are begun: a cell begins a row, spanning its own height, unless the
// span of a row begun before it overlaps it by at least half the shorter of the two heights.
// Then each cell joins the row whose span it overlaps most (of equals, the upper), and rows left
// with no cell are dropped. Rows run top to bottom, each left to right by left edge (then top).
// Spans never grow, so a tall sprite beside rows of shorter ones joins one of them and leaves
// the others apart; only a tall sprite that begins a row gathers the cells its span covers.

#include <cstdint>
#include <vector>

#include "mirvane/grid.h"
#include "mirvane/image.h"
#include "mirvane/parallel.h"
#include "mirvane/result.h"
#include "mirvane/visibility.h"

namespace mirvane {

// The Auto mode's fields, each already read through readNumberField() with its minimum.
struct SpriteFindSettings {
  int64_t mergeGap = 2;  // merge-gap, at least 0
  int64_t minSize = 4;   // min-sprite, at least 1
};

struct FoundSprites {
  // In reading order, which is ascending index: row by row, each left to right. Rects lie inside
  // the image and never overlap.
  std::vector<Cell> cells;
  int64_t rows = 0;  // number of rows
  int64_t cols = 0;  // the longest row's length; index = row * cols + col
};

// Most separate runs of visible pixels (a row's stretch of drawn pixels between empty ones) a
// sheet may hold: about 12 bytes of working memory each.
inline constexpr int64_t kMaxSpriteRuns = int64_t{1} << 24;

// The sprites of the image under the rule. Row scans are spread over parallel's tasks; the
// result does not depend on how. Fails with a message, finding nothing, when the image holds
// more than kMaxSpriteRuns runs (noise, not sprites). An empty or fully invisible image gives
// no cells and 0 rows and cols.
Result<FoundSprites> findSprites(const RgbaImage& image, const Visibility& rule,
                                 const SpriteFindSettings& settings,
                                 const ParallelFor& parallel = runInOrder);

}  // namespace mirvane
