#pragma once
// Sprites found by their pixels, for sheets that are not grids, and the one rule for which
// pixels count as drawn.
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
// A tall sprite beside shorter ones joins the row its top lies in and leaves the rows below it
// apart.

#include <cstdint>
#include <cstring>
#include <vector>

#include "mirvane/grid.h"
#include "mirvane/image.h"
#include "mirvane/parallel.h"
#include "mirvane/result.h"

namespace mirvane {

// Which pixels are drawn: alpha above alphaThreshold (0..254), and, when keyed, not exactly the
// key colour (every channel equal). Every step that asks whether a pixel is empty asks this.
struct Visibility {
  int alphaThreshold = 0;
  bool keyed = false;
  uint8_t key[4] = {0, 0, 0, 0};  // R, G, B, A
};

// The rule a sheet is read with: keyed on the image's top-left pixel when topLeftBackground
// (an empty image gives no key), the threshold held to 0..254.
Visibility visibilityOf(const RgbaImage& image, bool topLeftBackground, int64_t alphaThreshold);

// True when the pixel at px (4 bytes, RGBA) is drawn under the rule.
inline bool isVisible(const Visibility& rule, const uint8_t* px) {
  return px[3] > rule.alphaThreshold && !(rule.keyed && std::memcmp(px, rule.key, 4) == 0);
}

// True when the rule is plain alpha > 0, for callers that keep a faster path for it.
inline bool isPlainAlpha(const Visibility& rule) {
  return rule.alphaThreshold == 0 && !rule.keyed;
}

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
