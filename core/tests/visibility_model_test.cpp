// The visibility rule through the model: empty cells, trim and the exported pixels under a
// background colour and an alpha threshold, and the found cells of mode Auto as the selection
// sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mirvane/pack.h"
#include "mirvane/selection.h"
#include "model_fixtures.h"

namespace mirvane {
namespace {

using testing::blankImage;
using testing::setPixel;

constexpr uint8_t kKey[4] = {40, 80, 120, 255};

// Three 4 x 4 cells side by side on an opaque background of kKey: cell 0 holds a drawn pixel at
// (1, 1) and another at (2, 3), cell 1 a pixel of alpha 16 at (6, 2), cell 2 nothing but
// background and one pixel of the key's colour with alpha 0 at (9, 0).
RgbaImage keyedSheet() {
  RgbaImage img = blankImage(12, 4);
  for (int64_t y = 0; y < 4; ++y) {
    for (int64_t x = 0; x < 12; ++x) setPixel(img, x, y, kKey[0], kKey[1], kKey[2], kKey[3]);
  }
  setPixel(img, 1, 1, 200, 10, 10, 255);
  setPixel(img, 2, 3, 10, 200, 10, 255);
  setPixel(img, 6, 2, 10, 10, 200, 16);
  setPixel(img, 9, 0, kKey[0], kKey[1], kKey[2], 0);
  return img;
}

TEST(VisibilityModelTest, EmptyCellsAndTrimFollowTheRule) {
  struct Case {
    const char* name;
    bool topLeft;
    int64_t threshold;
    std::vector<bool> empty;    // per cell
    std::vector<Rect> trimmed;  // the trimmed sources, in cell order
  };
  const Case cases[] = {
      // Opaque everywhere: nothing is empty and trim keeps whole cells.
      {"transparent", false, 0, {false, false, false}, {{0, 0, 4, 4}, {4, 0, 4, 4}, {8, 0, 4, 4}}},
      // Thresholds apply to alpha only: the opaque background stays drawn.
      {"threshold 16",
       false,
       16,
       {false, false, false},
       {{0, 0, 4, 4}, {4, 0, 4, 4}, {8, 0, 4, 4}}},
      {"top-left colour", true, 0, {false, false, true}, {{1, 1, 2, 3}, {6, 2, 1, 1}}},
      {"top-left colour, threshold 15",
       true,
       15,
       {false, false, true},
       {{1, 1, 2, 3}, {6, 2, 1, 1}}},
      {"top-left colour, threshold 16", true, 16, {false, true, true}, {{1, 1, 2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceSheet model;
    setImage(model, keyedSheet());
    GridSettings grid{GridMode::Size, 4, 4};
    grid.topLeftBackground = c.topLeft;
    grid.alphaThreshold = c.threshold;
    ASSERT_TRUE(recompute(model, grid, true).ok());
    for (int64_t i = 0; i < 3; ++i) {
      EXPECT_EQ((model.flags.begin()[i] & kCellEmpty) != 0, c.empty[static_cast<size_t>(i)]) << i;
    }
    PackSettings pack;
    pack.trim = true;
    auto layouts = layoutSheets(model, pack);
    ASSERT_TRUE(layouts.ok());
    std::vector<Rect> trimmed;
    for (const SheetLayout& l : *layouts) {
      for (const Frame& f : l.frames) trimmed.push_back(f.source);
    }
    EXPECT_EQ(trimmed, c.trimmed);
  }
}

// With the top-left colour as background the sheets carry its pixels with alpha 0 and their
// colour kept, extruded borders too; every other pixel, faint ones included, is copied as it is.
TEST(VisibilityModelTest, ExportKeysTheBackgroundAndNothingElse) {
  for (const bool topLeft : {false, true}) {
    SCOPED_TRACE(topLeft ? "top-left colour" : "transparent");
    SourceSheet model;
    setImage(model, keyedSheet());
    GridSettings grid{GridMode::Size, 4, 4};
    grid.topLeftBackground = topLeft;
    grid.alphaThreshold = 20;  // never changes exported pixels
    ASSERT_TRUE(recompute(model, grid, false).ok());
    PackSettings pack;
    pack.outCols = 3;
    pack.extrude = 1;
    auto sheets = buildSheets(model, pack);
    ASSERT_TRUE(sheets.ok());
    ASSERT_EQ(sheets->size(), 1u);
    const Sheet& sheet = (*sheets)[0];
    for (const Frame& f : sheet.frames) {
      for (int64_t y = -1; y <= f.frame.h; ++y) {
        for (int64_t x = -1; x <= f.frame.w; ++x) {
          const int64_t sx = f.source.x + std::clamp<int64_t>(x, 0, f.frame.w - 1);
          const int64_t sy = f.source.y + std::clamp<int64_t>(y, 0, f.frame.h - 1);
          const uint8_t* src = model.image.at(sx, sy);
          const uint8_t* out = sheet.canvas.at(f.frame.x + x, f.frame.y + y);
          const bool key = topLeft && std::memcmp(src, kKey, 4) == 0;
          EXPECT_EQ(std::memcmp(out, src, 3), 0) << x << "," << y;
          EXPECT_EQ(out[3], key ? 0 : src[3]) << x << "," << y;
        }
      }
    }
  }
}

// Mode Auto: the found cells are the grid; each is selected and none is empty, indices keep the
// gaps of short rows, and the selection operations and trim work on them.
TEST(VisibilityModelTest, AutoCellsAreTheSelection) {
  RgbaImage img = blankImage(20, 13);
  for (const Rect& r : {Rect{1, 1, 5, 4}, Rect{10, 1, 5, 4}, Rect{2, 8, 6, 4}}) {
    testing::fillPattern(img, r);
  }
  SourceSheet model;
  setImage(model, std::move(img));
  GridSettings grid;
  grid.mode = GridMode::Auto;
  ASSERT_TRUE(recompute(model, grid, true).ok());
  ASSERT_TRUE(model.grid->found);
  EXPECT_EQ(
      gridCells(*model.grid),
      (std::vector<Cell>{{0, 0, 0, 1, 1, 5, 4}, {1, 0, 1, 10, 1, 5, 4}, {2, 1, 0, 2, 8, 6, 4}}));
  EXPECT_EQ(selectedCount(model), 3);
  EXPECT_EQ(emptyCount(model), 0);
  EXPECT_FALSE(slotOfIndex(*model.grid, 3).has_value());  // row 1 has one cell
  setCell(model, 2, false);
  setCell(model, 3, true);  // no such cell: nothing changes
  EXPECT_FALSE(isSelected(model, 2));
  EXPECT_EQ(selectedCount(model), 2);
  invertSelection(model);
  EXPECT_EQ(selectedCount(model), 1);
  selectAll(model);
  PackSettings pack;
  pack.trim = true;
  auto layouts = layoutSheets(model, pack);
  ASSERT_TRUE(layouts.ok());
  ASSERT_EQ(layouts->size(), 1u);
  std::vector<std::string> names;
  for (const Frame& f : (*layouts)[0].frames) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"r0_c0", "r0_c1", "r1_c0"}));

  // An image with nothing visible: no cells, and no sheets.
  setImage(model, blankImage(20, 13));
  ASSERT_TRUE(recompute(model, grid, true).ok());
  EXPECT_EQ(cellCount(*model.grid), 0);
  selectAll(model);
  EXPECT_EQ(selectedCount(model), 0);
  auto none = buildSheets(model, pack);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace mirvane
