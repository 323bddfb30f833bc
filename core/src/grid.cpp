/*
 * Turns grid settings into cells and translates between a cell's index (row * cols + col), its
 * slot (its place among the used cells) and a point of the image. A regular grid computes its
 * cells on demand from offset, size and spacing; a found grid holds them in a list, so the lookups
 * branch on grid.found first. computeGrid and foundGrid fill a Grid, and the other functions only
 * read it.
 */
#include "mirvane/grid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "mirvane/fields.h"
#include "mirvane/image.h"

namespace mirvane {
namespace {

// Fields are capped by readNumberField(); clamping again keeps every product below 2^63 for any
// caller.
int64_t field(int64_t v, int64_t minimum) {
  return std::clamp(v, minimum, kFieldMax);
}

// Floor of a / b for b > 0.
int64_t floorDiv(int64_t a, int64_t b) {
  // Division truncates towards zero: -7 / 4 gives -1, which is lowered to -2.
  int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Positions 0..count-1 start at origin + k * step; how many start before the edge.
int64_t positionsBefore(int64_t edge, int64_t origin, int64_t step, int64_t count) {
  // With edge 100, origin 10 and step 32, (90 + 31) / 32 gives 3: starts at 10, 42 and 74.
  if (origin >= edge) return 0;
  int64_t fit = (edge - origin + step - 1) / step;  // smallest k with origin + k * step >= edge
  return std::min(fit, count);
}

}  // namespace

Grid computeGrid(int64_t imgW, int64_t imgH, const GridSettings& s) {
  // Mode Auto's cells come from the pixels (recompute finds them); the size alone gives none.
  if (s.mode == GridMode::Auto) {
    return foundGrid(std::clamp<int64_t>(imgW, 0, kMaxImageSide),
                     std::clamp<int64_t>(imgH, 0, kMaxImageSide), {}, 0, 0);
  }
  Grid g;
  g.offsetX = field(s.offsetX, 0);
  g.offsetY = field(s.offsetY, 0);
  g.spacingX = field(s.spacingX, 0);
  g.spacingY = field(s.spacingY, 0);
  g.imgW = std::clamp<int64_t>(imgW, 0, kMaxImageSide);
  g.imgH = std::clamp<int64_t>(imgH, 0, kMaxImageSide);
  if (s.mode == GridMode::Size) {
    g.cellW = field(s.cellW, 1);
    g.cellH = field(s.cellH, 1);
    // The last cell needs no gap after it, so one spacing is added to the room: 100 pixels with
    // cells of 32 and spacing 2 give 102 / 34 = 3 columns, where 100 / 34 would give 2.
    g.cols = std::max<int64_t>(0, floorDiv(g.imgW - g.offsetX + g.spacingX, g.cellW + g.spacingX));
    g.rows = std::max<int64_t>(0, floorDiv(g.imgH - g.offsetY + g.spacingY, g.cellH + g.spacingY));
  } else {
    g.cols = field(s.cols, 1);
    g.rows = field(s.rows, 1);
    // The gaps come off before dividing: 100 pixels, 3 columns and spacing 2 give 96 / 3 = 32.
    // With too little room the size is held at 1.
    g.cellW =
        std::max<int64_t>(1, floorDiv(g.imgW - g.offsetX - (g.cols - 1) * g.spacingX, g.cols));
    g.cellH =
        std::max<int64_t>(1, floorDiv(g.imgH - g.offsetY - (g.rows - 1) * g.spacingY, g.rows));
  }
  // Ten columns asked of a 4-pixel image get cells 1 wide, of which only 4 start inside it; cols
  // stays 10, so indices still follow the settings.
  g.usedCols = positionsBefore(g.imgW, g.offsetX, g.cellW + g.spacingX, g.cols);
  g.usedRows = positionsBefore(g.imgH, g.offsetY, g.cellH + g.spacingY, g.rows);
  return g;
}

// The cells must come sorted by index, since slotOfIndex searches them by halving.
Grid foundGrid(int64_t imgW, int64_t imgH, std::vector<Cell> cells, int64_t rows, int64_t cols) {
  Grid g;
  g.imgW = imgW;
  g.imgH = imgH;
  g.cols = g.usedCols = cols;
  g.rows = g.usedRows = rows;
  g.found = true;
  g.cells = std::move(cells);
  return g;
}

int64_t cellCount(const Grid& grid) {
  if (grid.found) return static_cast<int64_t>(grid.cells.size());
  return grid.usedCols * grid.usedRows;
}

// slot must lie in 0..cellCount - 1; it is not checked here.
Cell cellAtSlot(const Grid& grid, int64_t slot) {
  if (grid.found) return grid.cells[static_cast<size_t>(slot)];
  Cell c;
  c.row = slot / grid.usedCols;
  c.col = slot % grid.usedCols;
  // Rows are cols apart in indices but usedCols apart in slots: with 10 columns, 4 used, slot 5 is
  // row 1, column 1, index 11.
  c.index = c.row * grid.cols + c.col;
  const Rect r = cellRect(grid, c.row, c.col);
  c.x = r.x;
  c.y = r.y;
  c.w = r.w;
  c.h = r.h;
  return c;
}

std::optional<int64_t> slotOfIndex(const Grid& grid, int64_t index) {
  if (index < 0 || grid.cols <= 0) return std::nullopt;
  if (grid.found) {
    const auto it = std::lower_bound(grid.cells.begin(), grid.cells.end(), index,
                                     [](const Cell& c, int64_t i) { return c.index < i; });
    // The search stops at the first index not below the one wanted, which may belong to another
    // cell.
    if (it == grid.cells.end() || it->index != index) return std::nullopt;
    return static_cast<int64_t>(it - grid.cells.begin());
  }
  int64_t row = index / grid.cols;
  int64_t col = index % grid.cols;
  if (row >= grid.usedRows || col >= grid.usedCols) return std::nullopt;
  return row * grid.usedCols + col;
}

namespace {
// Right and bottom edges are excluded, so a point on the border of two touching cells falls in
// one.
bool holds(const Rect& r, double x, double y) {
  return x >= static_cast<double>(r.x) && x < static_cast<double>(r.x + r.w) &&
         y >= static_cast<double>(r.y) && y < static_cast<double>(r.y + r.h);
}
}  // namespace

std::optional<int64_t> cellAtPoint(const Grid& grid, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  if (grid.found) {
    const Cell* best = nullptr;
    for (const Cell& c : grid.cells) {
      if (!holds({c.x, c.y, c.w, c.h}, x, y)) continue;
      // Where found cells overlap, the smallest wins, and the earlier one on a tie.
      if (best == nullptr || c.w * c.h < best->w * best->h) best = &c;
    }
    return best ? std::optional<int64_t>(best->index) : std::nullopt;
  }
  // The position the point falls in, then whether it lies in that cell rather than the gap after.
  const double col = std::floor((x - static_cast<double>(grid.offsetX)) /
                                static_cast<double>(grid.cellW + grid.spacingX));
  const double row = std::floor((y - static_cast<double>(grid.offsetY)) /
                                static_cast<double>(grid.cellH + grid.spacingY));
  // Tested while still doubles, because converting one too large for int64_t is undefined.
  if (!(col >= 0 && col < static_cast<double>(grid.usedCols) && row >= 0 &&
        row < static_cast<double>(grid.usedRows))) {
    return std::nullopt;
  }
  const auto r64 = static_cast<int64_t>(row);
  const auto c64 = static_cast<int64_t>(col);
  // With cells of 32 and spacing 2, x = 33 from the offset gives column 0 but lies in the gap.
  if (!holds(cellRect(grid, r64, c64), x, y)) return std::nullopt;
  return r64 * grid.cols + c64;
}

std::vector<Cell> gridCells(const Grid& grid) {
  std::vector<Cell> cells;
  int64_t n = cellCount(grid);
  cells.reserve(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k) cells.push_back(cellAtSlot(grid, k));
  return cells;
}

}  // namespace mirvane
