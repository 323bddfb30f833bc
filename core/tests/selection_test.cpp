/*
 * Tests the search for visible pixels in an image region and the per-cell flags a sheet model
 * builds from it. The pixel tests compare boxes with hand-computed values and with a slow
 * reference scan. The selection tests share one order of calls: setImage gives the model its
 * pixels, recompute lays out the grid and marks and selects cells, and only then do the selection
 * edits have cells to act on. Randomized tests use fixed seeds, so a failing iteration can be
 * repeated.
 */
#include "mirvane/selection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "mirvane/fields.h"
#include "model_fixtures.h"

namespace mirvane {
namespace {

using testing::blankImage;
using testing::naiveBBox;
using testing::setPixel;

// Size-mode settings, where the cell size alone decides the layout: a 12 x 8 image with cells(4,
// 4) gives 3 x 2 cells despite the two 8s.
GridSettings cells(int64_t w, int64_t h) {
  return {GridMode::Size, w, h, 8, 8, 0, 0, 0, 0};
}

// Walks the grid's own cells rather than counting from 0, since indices can have gaps. The model
// must already have a grid, because m.grid is dereferenced unchecked.
std::vector<int64_t> selectedIndices(const SourceSheet& m) {
  std::vector<int64_t> out;
  for (const Cell& c : gridCells(*m.grid)) {
    if (isSelected(m, c.index)) out.push_back(c.index);
  }
  return out;
}

TEST(AlphaBBoxTest, ImageCoordinates) {
  RgbaImage img = blankImage(100, 64);
  for (int64_t y = 0; y < 32; ++y) {
    setPixel(img, 36, y, 9, 9, 9, 255);
    setPixel(img, 55, y, 9, 9, 9, 1);
  }
  // The box is in image coordinates, not relative to the region: x stays 36, and the width is 55 -
  // 36 + 1 = 20. The column at alpha 1 counts as visible.
  EXPECT_EQ(alphaBBox(img, {32, 0, 32, 32}), (Rect{36, 0, 20, 32}));
}

TEST(AlphaBBoxTest, OnlyAlphaDecides) {
  RgbaImage img = blankImage(8, 8);
  for (int64_t y = 0; y < 8; ++y) {
    // White at alpha 0 must still count as empty, while the black pixel at alpha 1 set below must
    // not.
    for (int64_t x = 0; x < 8; ++x) setPixel(img, x, y, 255, 255, 255, 0);
  }
  EXPECT_FALSE(alphaBBox(img, {0, 0, 8, 8}).has_value());
  EXPECT_TRUE(regionIsEmpty(img, {0, 0, 8, 8}));
  setPixel(img, 5, 6, 0, 0, 0, 1);
  EXPECT_EQ(alphaBBox(img, {0, 0, 8, 8}), (Rect{5, 6, 1, 1}));
  EXPECT_FALSE(regionIsEmpty(img, {0, 0, 8, 8}));
  // Columns 0 to 4 only, so the region stops just short of the pixel at x = 5.
  EXPECT_TRUE(regionIsEmpty(img, {0, 0, 5, 8}));
  EXPECT_FALSE(alphaBBox(img, {0, 0, 0, 8}).has_value());
  EXPECT_FALSE(alphaBBox(img, {5, 6, 1, 0}).has_value());
  // Parts of a region outside the image are ignored, never read.
  EXPECT_EQ(alphaBBox(img, {-4, 3, 100, 100}), (Rect{5, 6, 1, 1}));
  EXPECT_FALSE(alphaBBox(img, {8, 0, 4, 4}).has_value());
  EXPECT_FALSE(regionIsEmpty(img, {4, 4, INT32_MAX, INT32_MAX}));
  EXPECT_TRUE(regionIsEmpty(img, {-10, -10, 5, 5}));
  // The right edge, INT64_MIN + INT64_MAX = -1, still lies left of the image. In the next case 1 +
  // INT64_MAX does not fit in int64_t, so the region has to be clipped without forming that sum.
  EXPECT_EQ(alphaBBox(img, {INT64_MIN, 0, INT64_MAX, 8}), std::nullopt);
  EXPECT_EQ(alphaBBox(img, {1, 1, INT64_MAX, INT64_MAX}), (Rect{5, 6, 1, 1}));
}

TEST(AlphaBBoxTest, MatchesNaiveScanOnRandomRegions) {
  std::mt19937_64 rng(11);
  auto pick = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  for (int iter = 0; iter < 300; ++iter) {
    // Widths around the 16- and 2-pixel block sizes of the word loops; sparse to dense alpha.
    const int64_t W = pick(1, 70), H = pick(1, 20);
    const double density = std::vector<double>{0.0, 0.002, 0.02, 0.2, 1.0}[iter % 5];
    RgbaImage img = testing::randomImage(rng, W, H, density);
    for (int k = 0; k < 20; ++k) {
      const int64_t x = pick(0, W - 1), y = pick(0, H - 1);
      // Width and height may come out as 0, so empty regions are covered too, but x + w never
      // exceeds W and y + h never exceeds H.
      const Rect r{x, y, pick(0, W - x), pick(0, H - y)};
      ASSERT_EQ(alphaBBox(img, r), naiveBBox(img, r))
          << "iteration " << iter << " region " << r.x << "," << r.y << " " << r.w << "x" << r.h;
      ASSERT_EQ(regionIsEmpty(img, r), !naiveBBox(img, r).has_value());
    }
  }
}

TEST(SelectionTest, SkipEmptyAndTheSelectionOperations) {
  // 3 x 2 cells of 4 x 4; cells 1 and 4 fully transparent, cell 5 visible at alpha 1 only.
  SourceSheet m;
  RgbaImage img = blankImage(12, 8);
  // Puts one pixel inside each listed cell: index 3 is column 0, row 1, so its pixel lands at (1,
  // 6).
  for (int64_t index : {0, 2, 3})
    setPixel(img, (index % 3) * 4 + 1, (index / 3) * 4 + 2, 1, 2, 3, 200);
  setPixel(img, 11, 7, 0, 0, 0, 1);
  setImage(m, std::move(img));

  ASSERT_TRUE(recompute(m, cells(4, 4), true).ok());
  EXPECT_EQ(emptyCount(m), 2);
  EXPECT_EQ(selectedIndices(m), (std::vector<int64_t>{0, 2, 3, 5}));
  selectAll(m);
  EXPECT_EQ(selectedCount(m), 6);
  ASSERT_TRUE(recompute(m, cells(4, 4), false).ok());
  EXPECT_EQ(selectedCount(m), 6);
  // The next recompute discards this edit: cell 0 comes back selected, and only the empty cells 1
  // and 4 are left out.
  setCell(m, 0, false);
  ASSERT_TRUE(recompute(m, cells(4, 4), true).ok());
  EXPECT_EQ(selectedIndices(m), (std::vector<int64_t>{0, 2, 3, 5}));

  // Each edit is made twice to show that setCell sets a state rather than toggling it.
  setCell(m, 2, false);
  setCell(m, 2, false);
  setCell(m, 4, true);
  setCell(m, 4, true);
  setCell(m, 6, true);   // no such cell
  setCell(m, -1, true);  // no such cell
  const std::vector<int64_t> before{0, 3, 4, 5};
  EXPECT_EQ(selectedIndices(m), before);
  invertSelection(m);
  // Inverting covers empty cells as well, so cell 1 becomes selected although it is transparent.
  EXPECT_EQ(selectedIndices(m), (std::vector<int64_t>{1, 2}));
  invertSelection(m);
  EXPECT_EQ(selectedIndices(m), before);
  EXPECT_EQ(emptyCount(m), 2);  // selection edits never touch the empty marks

  selectAll(m);
  invertSelection(m);
  EXPECT_EQ(selectedCount(m), 0);
  selectNone(m);
  EXPECT_EQ(selectedCount(m), 0);
  EXPECT_EQ(emptyCount(m), 2);
}

TEST(SelectionTest, OpaqueImageHasNoEmptyCells) {
  SourceSheet m;
  RgbaImage img = blankImage(9, 9);
  for (int64_t y = 0; y < 9; ++y) {
    for (int64_t x = 0; x < 9; ++x) setPixel(img, x, y, 0, 0, 0, 255);
  }
  setImage(m, std::move(img));
  for (bool skip : {true, false}) {
    ASSERT_TRUE(recompute(m, cells(2, 2), skip).ok());
    EXPECT_EQ(emptyCount(m), 0);
    // 9 / 2 leaves 4 whole cells per axis, hence 16; the leftover pixel row and column belong to
    // no cell.
    EXPECT_EQ(selectedCount(m), 16);
  }
}

TEST(SelectionTest, NothingLoaded) {
  SourceSheet m;
  // Recomputing without an image succeeds but creates no grid, and the edits that follow must then
  // do nothing.
  EXPECT_TRUE(recompute(m, cells(4, 4), true).ok());
  EXPECT_FALSE(m.grid.has_value());
  selectAll(m);
  invertSelection(m);
  selectNone(m);
  setCell(m, 0, true);
  EXPECT_EQ(selectedCount(m), 0);
  EXPECT_EQ(emptyCount(m), 0);
  EXPECT_FALSE(isSelected(m, 0));
}

TEST(SelectionTest, NewImageDropsGridAndSelection) {
  SourceSheet m;
  setImage(m, blankImage(8, 8));
  ASSERT_TRUE(recompute(m, cells(4, 4), false).ok());
  setCell(m, 0, false);
  // Even an image of the same size drops the grid, so the deselected cell 0 does not carry over
  // and all 4 cells are selected afterwards.
  setImage(m, blankImage(8, 8));
  EXPECT_FALSE(m.grid.has_value());
  EXPECT_EQ(selectedCount(m), 0);
  ASSERT_TRUE(recompute(m, cells(4, 4), false).ok());
  EXPECT_EQ(selectedCount(m), 4);
}

TEST(SelectionTest, GridWithoutCellsAndHugeIndices) {
  SourceSheet m;
  setImage(m, blankImage(5, 4));
  // A 6 x 6 cell does not fit into 5 x 4 pixels, which yields a grid with zero cells rather than
  // no grid.
  ASSERT_TRUE(recompute(m, cells(6, 6), false).ok());
  EXPECT_EQ(cellCount(*m.grid), 0);
  selectAll(m);
  EXPECT_EQ(selectedCount(m), 0);

  // An index is row * columns + column, counted with the requested kFieldMax columns. Only 5
  // columns per row have a cell in the 5-pixel-wide image, so 2 rows give 10 cells with a huge gap
  // between the rows' indices.
  ASSERT_TRUE(recompute(m, {GridMode::Count, 1, 1, kFieldMax, 2, 0, 0, 0, 0}, false).ok());
  EXPECT_EQ(selectedCount(m), 10);
  setCell(m, kFieldMax, false);      // row 1, column 0
  setCell(m, kFieldMax - 1, false);  // row 0, a column without a cell
  EXPECT_FALSE(isSelected(m, kFieldMax));
  EXPECT_TRUE(isSelected(m, 0));
  EXPECT_EQ(selectedCount(m), 9);
}

TEST(SelectionTest, RecomputeAgainMatchesAFreshModel) {
  // One model recomputed over and over (its flag buffer reused when the count allows) must end
  // each time exactly as a model that sees the settings first.
  std::mt19937_64 rng(5);
  auto pick = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  RgbaImage img = testing::randomImage(rng, 24, 18, 0.01);
  SourceSheet reused;
  setImage(reused, std::move(*imageFromRgba(img.pixels.begin(), 24, 18)));
  for (int iter = 0; iter < 200; ++iter) {
    SCOPED_TRACE(iter);
    // Braced initializers are evaluated left to right, so the draws keep a fixed order and the
    // seed reproduces the same settings.
    GridSettings g{pick(0, 1) ? GridMode::Size : GridMode::Count,
                   pick(1, 6),
                   pick(1, 6),
                   pick(1, 6),
                   pick(1, 6),
                   0,
                   0,
                   pick(0, 1),
                   pick(0, 1)};
    const bool skip = pick(0, 1) == 1;
    // Leaves altered flags behind for recompute to overwrite. In the first iteration there is no
    // grid yet and the call does nothing.
    if (pick(0, 1)) invertSelection(reused);
    ASSERT_TRUE(recompute(reused, g, skip).ok());
    SourceSheet fresh;
    setImage(fresh, std::move(*imageFromRgba(img.pixels.begin(), 24, 18)));
    ASSERT_TRUE(recompute(fresh, g, skip).ok());
    const int64_t n = cellCount(*fresh.grid);
    ASSERT_EQ(cellCount(*reused.grid), n);
    // Only the first n bytes are compared, as a reused buffer may hold more than the current grid
    // needs.
    ASSERT_EQ(0, std::memcmp(reused.flags.begin(), fresh.flags.begin(), static_cast<size_t>(n)));
    // Flags are stored densely in gridCells order, so they are read by a running slot; c.index can
    // skip values and would read the wrong byte.
    int64_t slot = 0;
    for (const Cell& c : gridCells(*fresh.grid)) {
      const bool empty = !naiveBBox(img, {c.x, c.y, c.w, c.h});
      ASSERT_EQ((fresh.flags.begin()[slot] & kCellEmpty) != 0, empty);
      // With skip off, an empty cell is still marked empty but starts out selected.
      ASSERT_EQ(isSelected(fresh, c.index), !(skip && empty));
      ++slot;
    }
  }
}

TEST(SelectionTest, SetSelectionRestoresASnapshot) {
  // A snapshot of the selected bits, taken, edited away from and set again, gives back exactly
  // the flags it was taken from; the empty marks are the model's own throughout.
  std::mt19937_64 rng(8);
  SourceSheet m;
  setImage(m, testing::randomImage(rng, 30, 20, 0.01));
  ASSERT_TRUE(recompute(m, cells(3, 4), true).ok());
  const int64_t n = cellCount(*m.grid);
  for (int iter = 0; iter < 50; ++iter) {
    SCOPED_TRACE(iter);
    for (int k = 0; k < 20; ++k) {
      setCell(m, std::uniform_int_distribution<int64_t>(0, n - 1)(rng), rng() & 1);
    }
    // Copied because the edits below change the model's flags, and the final comparison needs the
    // whole bytes, empty marks included.
    const std::vector<uint8_t> flags(m.flags.begin(), m.flags.begin() + n);
    std::vector<uint8_t> snapshot(n);
    for (int64_t i = 0; i < n; ++i) {  // any nonzero byte selects
      // 1 + rng() % 255 ranges from 1 to 255, so a selected cell never gets a 0 by chance.
      snapshot[i] = (flags[i] & kCellSelected) ? uint8_t(1 + rng() % 255) : uint8_t{0};
    }
    if (iter % 3 == 0) selectAll(m);
    if (iter % 3 == 1) selectNone(m);
    if (iter % 3 == 2) invertSelection(m);
    ASSERT_TRUE(setSelection(m, snapshot.data(), n).ok());
    ASSERT_EQ(0, std::memcmp(m.flags.begin(), flags.data(), static_cast<size_t>(n)));
  }

  // A snapshot of another grid's size is refused and changes nothing.
  const std::vector<uint8_t> before(m.flags.begin(), m.flags.begin() + n);
  // One byte longer than the grid needs, so the n + 1 case below still describes a real buffer.
  const std::vector<uint8_t> ones(n + 1, 1);
  // A count of 0 is refused here because the grid has cells; it is accepted further down, where
  // there is no grid.
  for (int64_t count : {n - 1, n + 1, int64_t{0}, int64_t{-1}}) {
    Status st = setSelection(m, ones.data(), count);
    EXPECT_FALSE(st.ok()) << count;
    // Ties the test to the message text: an error reworded without "cells" fails here.
    EXPECT_NE(st.error.find("cells"), std::string::npos);
    ASSERT_EQ(0, std::memcmp(m.flags.begin(), before.data(), static_cast<size_t>(n)));
  }

  // Without a grid the only selection there is, the empty one, is accepted.
  SourceSheet none;
  EXPECT_TRUE(setSelection(none, nullptr, 0).ok());
  EXPECT_FALSE(setSelection(none, ones.data(), 1).ok());
  EXPECT_EQ(selectedCount(none), 0);
}

}  // namespace
}  // namespace mirvane
