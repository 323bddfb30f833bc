#include "mirvane/grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "mirvane/fields.h"

namespace mirvane {
namespace {

GridSettings sizeMode(int64_t cw, int64_t ch, int64_t ox = 0, int64_t oy = 0, int64_t sx = 0,
                      int64_t sy = 0) {
  // The two 8s fill the column and row counts, which size mode does not take its grid from.
  return {GridMode::Size, cw, ch, 8, 8, ox, oy, sx, sy};
}
GridSettings countMode(int64_t cols, int64_t rows, int64_t ox = 0, int64_t oy = 0, int64_t sx = 0,
                       int64_t sy = 0) {
  // The two 32s fill the cell size, which count mode works out from the image instead.
  return {GridMode::Count, 32, 32, cols, rows, ox, oy, sx, sy};
}

// Every position, as the slicing rule states it, without the lattice shortcut.
std::vector<Cell> naiveCells(int64_t W, int64_t H, const Grid& g) {
  std::vector<Cell> cells;
  for (int64_t r = 0; r < g.rows; ++r) {
    for (int64_t c = 0; c < g.cols; ++c) {
      int64_t x = g.offsetX + c * (g.cellW + g.spacingX);
      int64_t y = g.offsetY + r * (g.cellH + g.spacingY);
      // A position starting at or past the edge gives no cell, though it still uses up its index.
      // Past this check W - x and H - y are at least 1, so a clipped cell is never empty.
      if (x >= W || y >= H) continue;
      cells.push_back(
          {r * g.cols + c, r, c, x, y, std::min(g.cellW, W - x), std::min(g.cellH, H - y)});
    }
  }
  return cells;
}

TEST(GridTest, Examples) {
  struct Case {
    const char* what;
    int64_t w, h;
    GridSettings s;
    int64_t cellW, cellH, cols, rows;
    std::vector<int64_t> xs;  // x of the cells in row 0
  };
  // Size mode counts whole cells: 100 / 32 gives 3 and leaves 4 pixels unused. Count mode divides
  // what the gaps leave: (100 - 2 * 5) / 3 = 30. It also keeps the requested counts when the
  // offset is past the image, so the last case has 2 columns of width 1 and still no cells.
  const Case cases[] = {
      {"size 32 on 100x64", 100, 64, sizeMode(32, 32), 32, 32, 3, 2, {0, 32, 64}},
      {"last cell ends at the edge", 100, 64, sizeMode(30, 32, 0, 0, 5), 30, 32, 3, 2, {0, 35, 70}},
      {"count 3, remainder right", 100, 10, countMode(3, 1), 33, 10, 3, 1, {0, 33, 66}},
      {"count 3 with spacing", 100, 10, countMode(3, 1, 0, 0, 5), 30, 10, 3, 1, {0, 35, 70}},
      {"offset leaves no room", 64, 64, sizeMode(32, 32, 64, 0, 10), 32, 32, 0, 2, {}},
      {"offset 8", 100, 32, sizeMode(32, 32, 8), 32, 32, 2, 1, {8, 40}},
      {"1x1 cells", 3, 2, sizeMode(1, 1), 1, 1, 3, 2, {0, 1, 2}},
      {"cell larger than image", 10, 10, sizeMode(11, 5), 11, 5, 0, 2, {}},
      {"offset beyond image, count", 10, 10, countMode(2, 2, 20, 0), 1, 5, 2, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Grid g = computeGrid(c.w, c.h, c.s);
    EXPECT_EQ(g.cellW, c.cellW);
    EXPECT_EQ(g.cellH, c.cellH);
    EXPECT_EQ(g.cols, c.cols);
    EXPECT_EQ(g.rows, c.rows);
    std::vector<Cell> cells = gridCells(g);
    EXPECT_EQ(cells, naiveCells(c.w, c.h, g));
    std::vector<int64_t> xs;
    for (const Cell& cell : cells) {
      if (cell.row == 0) xs.push_back(cell.x);
    }
    EXPECT_EQ(xs, c.xs);
  }
}

TEST(GridTest, CountBeyondImageLeavesIndexGaps) {
  Grid g = computeGrid(5, 4, countMode(10, 2));
  // Five pixels over ten columns would give a width of 0, so it is held at 1 and columns 5 to 9
  // fall off the image.
  EXPECT_EQ(g.cellW, 1);
  EXPECT_EQ(g.cellH, 2);
  EXPECT_EQ(g.cols, 10);
  EXPECT_EQ(g.rows, 2);
  std::vector<int64_t> indices;
  for (const Cell& c : gridCells(g)) indices.push_back(c.index);
  EXPECT_EQ(indices, (std::vector<int64_t>{0, 1, 2, 3, 4, 10, 11, 12, 13, 14}));
  // Row 1 starts at index 10, but only five cells precede it, hence slot 5.
  EXPECT_EQ(slotOfIndex(g, 10), 5);
  // These are below the range, past the image in row 0 (5, 9) and row 1 (15), and beyond the last
  // index, 19.
  for (int64_t missing : {-1, 5, 9, 15, 20, 1000}) {
    SCOPED_TRACE(missing);
    EXPECT_FALSE(slotOfIndex(g, missing).has_value());
  }
}

TEST(GridTest, LargestCountsCostOnlyTheCellsThatExist) {
  Grid g = computeGrid(5, 4, countMode(kFieldMax, kFieldMax, 0, 0, kFieldMax, kFieldMax));
  EXPECT_EQ(g.cols, kFieldMax);
  EXPECT_EQ(g.cellW, 1);
  EXPECT_EQ(cellCount(g), 1);  // the spacing pushes every other position off the image

  g = computeGrid(1 << 20, 3, countMode(kFieldMax, kFieldMax));
  EXPECT_EQ(cellCount(g), (int64_t{1} << 20) * 3);
  Cell last = cellAtSlot(g, cellCount(g) - 1);
  // The last cell is in row 2, and each earlier row uses kFieldMax indices although only 1 << 20
  // of them have cells.
  EXPECT_EQ(last.index, 2 * kFieldMax + (1 << 20) - 1);
  EXPECT_EQ(slotOfIndex(g, last.index), cellCount(g) - 1);
  EXPECT_EQ(last.x, (1 << 20) - 1);
  EXPECT_EQ(last.w, 1);
}

TEST(GridTest, SizeModeExtremesStayExact) {
  Grid g = computeGrid(100, 100,
                       sizeMode(kFieldMax, kFieldMax, kFieldMax, kFieldMax, kFieldMax, kFieldMax));
  EXPECT_EQ(cellCount(g), 0);
  // Settings beyond the cap are held to it, so no product can overflow.
  g = computeGrid(100, 100, countMode(INT64_MAX, 2, 0, 0, INT64_MAX, 0));
  EXPECT_EQ(g.cols, kFieldMax);
  // One cell per row remains, as the capped spacing puts column 1 off the image.
  EXPECT_EQ(cellCount(g), 2);
}

TEST(GridTest, MatchesNaiveSlicingOnRandomSettings) {
  // The fixed seed repeats the same settings on each run, so a failing iteration number can be
  // reproduced.
  std::mt19937_64 rng(7);
  auto pick = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  for (int iter = 0; iter < 2000; ++iter) {
    const int64_t W = pick(1, 40), H = pick(1, 40);
    // The ranges reach past the image on purpose: cells and offsets go up to 45 and counts up to
    // 50, against sides of at most 40.
    GridSettings s{pick(0, 1) ? GridMode::Size : GridMode::Count,
                   pick(1, 45),
                   pick(1, 45),
                   pick(1, 50),
                   pick(1, 50),
                   pick(0, 45),
                   pick(0, 45),
                   pick(0, 12),
                   pick(0, 12)};
    Grid g = computeGrid(W, H, s);
    std::vector<Cell> cells = gridCells(g);
    ASSERT_EQ(cells, naiveCells(W, H, g)) << "iteration " << iter;
    for (size_t k = 0; k < cells.size(); ++k) {
      // The slot is the cell's place in gridCells, so both must use the same order.
      ASSERT_EQ(slotOfIndex(g, cells[k].index), static_cast<int64_t>(k));
      ASSERT_GE(cells[k].w, 1);
      ASSERT_GE(cells[k].h, 1);
    }
    if (s.mode == GridMode::Size) {
      // Every position of a size-mode grid is a whole cell.
      ASSERT_EQ(static_cast<int64_t>(cells.size()), g.cols * g.rows);
      for (const Cell& c : cells) ASSERT_TRUE(c.w == g.cellW && c.h == g.cellH);
    }
  }
}

// The cell under a point by a scan over every cell: the smallest box that holds it, the first
// in slot order among equals.
std::optional<int64_t> naiveCellAt(const Grid& g, double x, double y) {
  std::optional<Cell> best;
  for (const Cell& c : gridCells(g)) {
    const auto d = [](int64_t v) { return static_cast<double>(v); };
    const bool in = x >= d(c.x) && x < d(c.x + c.w) && y >= d(c.y) && y < d(c.y + c.h);
    if (in && (!best || c.w * c.h < best->w * best->h)) best = c;
  }
  return best ? std::optional<int64_t>(best->index) : std::nullopt;
}

TEST(GridTest, CellAtPoint) {
  // 10 x 8 cells at offset 3, 2 with spacing 2, 1 on a 40 x 30 image: columns at 3, 15, 27
  // (the last cut to 10 wide), rows at 2, 11, 20 (the last cut to 8 high).
  const Grid lattice = computeGrid(40, 30, sizeMode(10, 8, 3, 2, 2, 1));
  // Found boxes: a large one holding a small one, and one apart; index 7 sits in row 1.
  const Grid found = foundGrid(
      40, 30, {{0, 0, 0, 0, 0, 20, 20}, {1, 0, 1, 5, 5, 4, 4}, {7, 1, 0, 30, 22, 6, 6}}, 2, 2);
  struct Case {
    const Grid* grid;
    double x, y;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {&lattice, 3, 2, 0},                // a cell's top-left pixel
      {&lattice, 12.99, 9.5, 0},          // fractional, inside the first cell
      {&lattice, 13, 5, std::nullopt},    // the column gap
      {&lattice, 5, 10.5, std::nullopt},  // the row gap
      {&lattice, 2.5, 5, std::nullopt},   // the offset margin
      {&lattice, 5, 1, std::nullopt},     // the offset margin above
      {&lattice, 15, 11, 4},              // row 1, column 1 (3 columns)
      {&lattice, 36.9, 27.9, 8},          // the cut corner cell
      {&lattice, 37, 5, std::nullopt},    // right of the image
      {&lattice, 5, 30, std::nullopt},    // below the image
      {&lattice, -0.5, -0.5, std::nullopt},
      {&found, 10, 10, 0},
      {&found, 6, 6, 1},  // both boxes hold it: the smaller
      {&found, 31, 23, 7},
      {&found, 25, 25, std::nullopt},  // outside every box
      {&found, 20, 5, std::nullopt},   // a box's right edge is outside it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cellAtPoint(*c.grid, c.x, c.y), c.want) << c.x << ", " << c.y;
    EXPECT_EQ(naiveCellAt(*c.grid, c.x, c.y), c.want) << c.x << ", " << c.y;
  }
  EXPECT_EQ(cellAtPoint(lattice, NAN, 5), std::nullopt);
}

TEST(GridTest, CellAtPointMatchesAScanOnRandomGrids) {
  std::mt19937_64 rng(11);
  auto pick = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  for (int iter = 0; iter < 500; ++iter) {
    const int64_t W = pick(1, 30), H = pick(1, 30);
    Grid g;
    if (pick(0, 2) == 0) {
      std::vector<Cell> cells;
      for (int64_t k = 0, n = pick(0, 6); k < n; ++k) {
        cells.push_back({k, 0, k, pick(0, W - 1), pick(0, H - 1), pick(1, 12), pick(1, 12)});
      }
      g = foundGrid(W, H, cells, 1, static_cast<int64_t>(cells.size()));
    } else {
      g = computeGrid(W, H,
                      {pick(0, 1) ? GridMode::Size : GridMode::Count, pick(1, 12), pick(1, 12),
                       pick(1, 8), pick(1, 8), pick(0, 6), pick(0, 6), pick(0, 4), pick(0, 4)});
    }
    for (int k = 0; k < 40; ++k) {
      const double x = static_cast<double>(pick(-8, 4 * W + 8)) / 4;
      const double y = static_cast<double>(pick(-8, 4 * H + 8)) / 4;
      ASSERT_EQ(cellAtPoint(g, x, y), naiveCellAt(g, x, y)) << "iteration " << iter;
    }
  }
}

}  // namespace
}  // namespace mirvane
