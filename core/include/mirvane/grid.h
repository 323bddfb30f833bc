#pragma once
// Grid slicing. The cells of a regular grid always form a lattice of usedRows x usedCols
// positions (a position has a cell exactly when its column starts left of the image's right edge
// and its row above the bottom edge), so such a grid is held by its parameters, not as a list: a
// requested 10^9 columns costs nothing, and cell k of the lattice is computed on demand. The
// sprites found in mode Auto are held as their list of cells instead.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "mirvane/image.h"

namespace mirvane {

enum class GridMode { Size, Count, Auto };

// Grid controls, each already read through readNumberField() with its minimum.
struct GridSettings {
  GridMode mode = GridMode::Size;
  int64_t cellW = 32;
  int64_t cellH = 32;
  int64_t cols = 8;  // grid-cols, mode Count
  int64_t rows = 8;  // grid-rows, mode Count
  int64_t offsetX = 0;
  int64_t offsetY = 0;
  int64_t spacingX = 0;
  int64_t spacingY = 0;
  int64_t mergeGap = 2;   // merge-gap, mode Auto
  int64_t minSprite = 4;  // min-sprite, mode Auto
  // Which pixels count as drawn, in every mode (visibility.h): the top-left pixel's colour as
  // background, and the alpha at or below which a pixel counts as transparent (0..254).
  bool topLeftBackground = false;
  int64_t alphaThreshold = 0;
  friend bool operator==(const GridSettings&, const GridSettings&) = default;
};

struct Cell {
  int64_t index = 0;  // row * cols + col
  int64_t row = 0;
  int64_t col = 0;
  int64_t x = 0;
  int64_t y = 0;
  int64_t w = 0;
  int64_t h = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct Grid {
  int64_t cellW = 1;
  int64_t cellH = 1;
  int64_t cols = 0;  // as reported in the status line; in mode Count the requested count
  int64_t rows = 0;
  int64_t offsetX = 0;
  int64_t offsetY = 0;
  int64_t spacingX = 0;
  int64_t spacingY = 0;
  int64_t imgW = 0;
  int64_t imgH = 0;
  int64_t usedCols = 0;  // columns 0..usedCols-1 have cells
  int64_t usedRows = 0;  // rows 0..usedRows-1 have cells
  // Mode Auto: the found cells in ascending index, one per slot; rows and cols (= usedRows and
  // usedCols) are the rows and the longest row's length, and the lattice fields are unused.
  bool found = false;
  std::vector<Cell> cells;
  friend bool operator==(const Grid&, const Grid&) = default;
};

Grid computeGrid(int64_t imgW, int64_t imgH, const GridSettings& settings);

// The grid of found cells (ascending index) in rows of at most cols cells.
Grid foundGrid(int64_t imgW, int64_t imgH, std::vector<Cell> cells, int64_t rows, int64_t cols);

// Number of cells that exist: usedCols * usedRows, or the found cells.
int64_t cellCount(const Grid& grid);

// Where the cell at (row, col) of the lattice lies, clipped to the image: the one place that
// works out a lattice cell's position and size.
inline Rect cellRect(const Grid& grid, int64_t row, int64_t col) {
  const int64_t x = grid.offsetX + col * (grid.cellW + grid.spacingX);
  const int64_t y = grid.offsetY + row * (grid.cellH + grid.spacingY);
  return {x, y, std::min(grid.cellW, grid.imgW - x), std::min(grid.cellH, grid.imgH - y)};
}

// Calls visit(row, col, rect) for every cell in slot order (row-major = ascending index), the
// rect as cellRect gives it. Walks the lattice without making Cell records.
template <class Visit>
void forEachCell(const Grid& grid, Visit&& visit) {
  if (grid.found) {
    for (const Cell& c : grid.cells) visit(c.row, c.col, Rect{c.x, c.y, c.w, c.h});
    return;
  }
  for (int64_t row = 0; row < grid.usedRows; ++row) {
    for (int64_t col = 0; col < grid.usedCols; ++col) visit(row, col, cellRect(grid, row, col));
  }
}

// The cell at lattice slot k (0 <= k < cellCount), slots in row-major order = ascending index.
Cell cellAtSlot(const Grid& grid, int64_t slot);

// The slot of the cell with this index, or nothing when no cell bears it.
std::optional<int64_t> slotOfIndex(const Grid& grid, int64_t index);

// The index of the cell holding the image point (x, y), fractional allowed; nothing on a gap,
// the offset margin, outside the image or, in a found grid, outside every box. Found boxes may
// overlap: the smallest that holds the point (the first in slot order among equals).
std::optional<int64_t> cellAtPoint(const Grid& grid, double x, double y);

// All cells in row-major order. For tests and small grids; callers on hot paths walk slots.
std::vector<Cell> gridCells(const Grid& grid);

}  // namespace mirvane
