#pragma once
// Sprites found by their pixels, for sheets that are not grids.
//
// Visible pixels within mergeGap + 1 of each other along a row, a column or a diagonal (at most
// mergeGap fully transparent pixels between them) belong to one sprite. Two sprites whose boxes
// each hold visible pixels of the other are joined, until no two are so; then a sprite whose box
// lies wholly inside another's is part of that one. Boxes that overlap otherwise stay apart: on
// atlases packed edge to edge, where frames' pixels touch across their borders, joining every
// overlap (or every box that holds a neighbour's pixels) runs on until one box covers the sheet.
// A sprite smaller than minSize on both sides is a speck and gives no cell. Each cell is the box
// of its sprite's visible pixels.
//
// Rows, as a reader reads them. The cells of ordinary height (half the median cell height to
// one and a half times it) make the rows: taken top down, two of them whose vertical spans
// overlap by at least half the shorter height are in one row, and a row spans its cells. Every
// other cell, a small piece or a tall sprite, joins the row whose span it overlaps most (the
// upper of equals) without widening it, so a tall sprite never draws rows together; those that
// overlap no row make rows of their own in the same way. Rows run top to bottom by the tops of
// their spans, each left to right by left edge (then top edge).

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
  // the image; where two overlap, neither holds a visible pixel of the other.
  std::vector<Cell> cells;
  int64_t rows = 0;  // number of rows
  int64_t cols = 0;  // the longest row's length; index = row * cols + col
};

// Most separate runs of visible pixels (a row's stretch of drawn pixels between empty ones) a
// sheet may hold: at most about 16 bytes of working memory each.
inline constexpr int64_t kMaxSpriteRuns = int64_t{1} << 24;

// The sprites of the image under the rule. Row scans are spread over parallel's tasks; the
// result does not depend on how. Fails with a message, finding nothing, when the image holds
// more than kMaxSpriteRuns runs (noise, not sprites). An empty or fully invisible image gives
// no cells and 0 rows and cols.
Result<FoundSprites> findSprites(const RgbaImage& image, const Visibility& rule,
                                 const SpriteFindSettings& settings,
                                 const ParallelFor& parallel = runInOrder);

}  // namespace mirvane
