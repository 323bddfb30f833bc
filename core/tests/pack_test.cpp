/*
 * Tests the path from a sliced source image to packed sheets: recompute sets up the grid and the
 * cell selection, selectedSprites turns selected cells into frames, layoutSheet and layoutSheets
 * place them, and buildSheets also paints the canvases. Expected results come from hand-worked
 * layouts or from slow pixel-by-pixel references kept next to the tests. The later tests run the
 * same packs with extrusion, merged duplicates, the tight layout and different task runners, and
 * expect the same pixels or the same rules to hold.
 */
#include "mirvane/pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../src/pack_internal.h"
#include "mirvane/fields.h"
#include "mirvane/native/run_threads.h"
#include "model_fixtures.h"

namespace mirvane {
namespace {

using testing::blankImage;
using testing::fillPattern;

// Lists only a sprite's name and its place on the sheet. Where its pixels come from is read from
// the packed frame itself, and expectSheet compares them with the image.
struct ExpectedFrame {
  const char* name;
  Rect frame;
};

// 100 x 64 in 32 x 32 cells; cell r1_c1 is transparent, the others hold the boxes below (the
// trimmed sprites). Pixels around the boxes carry colour with alpha 0, and the 4 columns at
// the right, outside every cell, are visible.
SourceSheet fiveSpriteSheet() {
  RgbaImage img = blankImage(100, 64);
  for (int64_t y = 0; y < 64; ++y) {
    // The colour under alpha 0 is deliberately not zero: a trim that looked at colour instead of
    // alpha would find whole cells, and a copy that cleared hidden pixels would be noticed in the
    // untrimmed test.
    for (int64_t x = 0; x < 100; ++x) testing::setPixel(img, x, y, 200, 100, 50, 0);
  }
  for (Rect r : {Rect{4, 2, 24, 30}, Rect{36, 0, 20, 32}, Rect{64, 8, 32, 16}, Rect{2, 40, 28, 20},
                 Rect{70, 34, 10, 10}, Rect{96, 0, 4, 64}}) {
    fillPattern(img, r);
  }
  SourceSheet m;
  setImage(m, std::move(img));
  // With true as the last argument the transparent cell starts out unselected, so even an
  // untrimmed pack of this sheet has five sprites, not six. Tests that want that cell must select
  // it themselves.
  EXPECT_TRUE(recompute(m, {GridMode::Size, 32, 32, 8, 8, 0, 0, 0, 0}, true).ok());
  return m;
}

// The ASSERT macros need a function that returns void, and a failing one leaves just this helper,
// so the calling test carries on. The frame count is asserted before the loop because the loop
// indexes both lists together.
void expectSheet(const RgbaImage& source, const Sheet& sheet, int64_t w, int64_t h,
                 const std::vector<ExpectedFrame>& expected) {
  EXPECT_EQ(sheet.width, w);
  EXPECT_EQ(sheet.height, h);
  EXPECT_EQ(sheet.canvas.width, w);
  EXPECT_EQ(sheet.canvas.height, h);
  ASSERT_EQ(sheet.frames.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Frame& f = sheet.frames[i];
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.name, expected[i].name);
    EXPECT_EQ(f.frame, expected[i].frame);
    // Equal sizes mean a sprite is moved but never scaled or turned, which the row-by-row
    // comparison below relies on.
    EXPECT_EQ(f.frame.w, f.source.w);
    EXPECT_EQ(f.frame.h, f.source.h);
    EXPECT_EQ(f.name, "r" + std::to_string(f.row) + "_c" + std::to_string(f.col));
    // Rows are compared one at a time because the sheet and the source have different widths, so a
    // sprite's rows lie at different distances in the two buffers.
    for (int64_t y = 0; y < f.frame.h; ++y) {
      ASSERT_EQ(0, std::memcmp(sheet.canvas.at(f.frame.x, f.frame.y + y),
                               source.at(f.source.x, f.source.y + y), f.frame.w * 4));
    }
  }
}

TEST(PackTest, FiveTrimmedSpritesOnOneSheet) {
  SourceSheet m = fiveSpriteSheet();
  std::vector<Frame> sprites = selectedSprites(m, true);
  ASSERT_EQ(sprites.size(), 5u);
  const Rect trimmed[] = {
      {4, 2, 24, 30}, {36, 0, 20, 32}, {64, 8, 32, 16}, {2, 40, 28, 20}, {70, 34, 10, 10}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(sprites[i].source, trimmed[i]);
  }

  // Columns are as wide as their widest sprite and rows as high as their highest: widths 32 and
  // 28, heights 32, 20 and 10. With margin 1 and padding 2 the second column starts at 1 + 32 + 2
  // = 35, and the rows at 1, 35 and 57. The sheet is 35 + 28 + 1 = 64 wide and 57 + 10 + 1 = 68
  // high, which pot raises to 128.
  const std::vector<ExpectedFrame> frames{{"r0_c0", {1, 1, 24, 30}},
                                          {"r0_c1", {35, 1, 20, 32}},
                                          {"r0_c2", {1, 35, 32, 16}},
                                          {"r1_c0", {35, 35, 28, 20}},
                                          {"r1_c2", {1, 57, 10, 10}}};
  PackSettings s{2, 2, 1, 0, true, true};
  auto pot = buildSheets(m, s);
  ASSERT_TRUE(pot.ok()) << pot.error;
  ASSERT_EQ(pot->size(), 1u);
  expectSheet(m.image, (*pot)[0], 64, 128, frames);

  s.pot = false;
  auto plain = buildSheets(m, s);
  ASSERT_TRUE(plain.ok()) << plain.error;
  ASSERT_EQ(plain->size(), 1u);
  expectSheet(m.image, (*plain)[0], 64, 68, frames);
  // Both sheets are 64 wide, so their rows line up in memory and the plain canvas must equal the
  // first 68 rows of the taller one.
  EXPECT_EQ(0, std::memcmp((*plain)[0].canvas.pixels.begin(), (*pot)[0].canvas.pixels.begin(),
                           64 * 68 * 4));
}

TEST(PackTest, FiveTrimmedSpritesTwoPerSheet) {
  SourceSheet m = fiveSpriteSheet();
  // Column widths are measured anew for each sheet. On the first, r0_c1 starts at 1 + 24 + 2 = 27
  // rather than 35, because the 32 wide sprite went to the second sheet. The first sheet needs 48
  // x 34 and pot makes it 64 x 64; the last needs 12 x 12 and becomes 16 x 16.
  auto sheets = buildSheets(m, PackSettings{2, 2, 1, 2, true, true});
  ASSERT_TRUE(sheets.ok()) << sheets.error;
  ASSERT_EQ(sheets->size(), 3u);
  expectSheet(m.image, (*sheets)[0], 64, 64,
              {{"r0_c0", {1, 1, 24, 30}}, {"r0_c1", {27, 1, 20, 32}}});
  expectSheet(m.image, (*sheets)[1], 64, 32,
              {{"r0_c2", {1, 1, 32, 16}}, {"r1_c0", {35, 1, 28, 20}}});
  expectSheet(m.image, (*sheets)[2], 16, 16, {{"r1_c2", {1, 1, 10, 10}}});
}

TEST(PackTest, EmptyCellsWithAndWithoutTrim) {
  SourceSheet m = fiveSpriteSheet();
  selectNone(m);
  setCell(m, 4, true);  // the transparent cell
  // Trimming leaves nothing of a transparent cell, so it gives no sprite, and a pack without
  // sprites succeeds with an empty list instead of a sheet of size zero.
  auto trimmed = buildSheets(m, PackSettings{8, 0, 0, 0, true, false});
  ASSERT_TRUE(trimmed.ok());
  EXPECT_TRUE(trimmed->empty());

  auto whole = buildSheets(m, PackSettings{8, 0, 0, 0, false, false});
  ASSERT_TRUE(whole.ok());
  ASSERT_EQ(whole->size(), 1u);
  const Sheet& s = (*whole)[0];
  EXPECT_EQ(s.width, 32);
  // Index 4 in a grid of 3 columns is row 1, column 1, so the whole cell starts at 32, 32.
  EXPECT_EQ(s.frames[0].source, (Rect{32, 32, 32, 32}));
  // The source's colour under alpha 0 is copied as it is.
  EXPECT_EQ(s.canvas.at(0, 0)[0], 200);
  EXPECT_EQ(s.canvas.at(0, 0)[3], 0);

  selectNone(m);
  auto none = buildSheets(m, PackSettings{});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // A sheet without an image or a grid also packs to an empty list, not to an error.
  EXPECT_TRUE(buildSheets(SourceSheet{}, PackSettings{})->empty());
}

// Frames with only a name, a cell and a source, as selectedSprites gives them.
Frame sprite(std::string name, int64_t row, int64_t col, Rect source) {
  return Frame{std::move(name), Rect{}, row, col, source};
}

// The frames share one source box, which is fine here: layoutSheet is given no image, and only the
// sizes matter for the layout.
std::vector<Frame> squares(int count, int64_t side) {
  std::vector<Frame> out;
  for (int i = 0; i < count; ++i)
    out.push_back(sprite("r0_c" + std::to_string(i), 0, i, {0, 0, side, side}));
  return out;
}

TEST(PackTest, LayoutShapes) {
  struct Case {
    const char* what;
    int count;
    PackSettings s;
    int64_t width, height;
  };
  // Columns without a sprite add neither width nor padding: three sprites of 10 with padding 1
  // take 3 * 10 + 2 = 32 even when 10 columns are allowed. In the pot cases two sprites and the
  // padding give 20 + 44 = 64, already a power of two, and 20 + 45 = 65, which goes up to 128. The
  // height rises from 10 to 16 in both.
  const Case cases[] = {
      {"more columns than sprites: one row", 3, {10, 1, 0, 0, false, false}, 32, 10},
      {"one column", 3, {1, 1, 0, 0, false, false}, 10, 32},
      {"padding only between sprites", 1, {8, 5, 0, 0, false, false}, 10, 10},
      {"margin on all sides", 1, {8, 5, 3, 0, false, false}, 16, 16},
      {"pot keeps 64", 2, {8, 44, 0, 0, false, true}, 64, 16},
      {"pot raises 65", 2, {8, 45, 0, 0, false, true}, 128, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto sprites = squares(c.count, 10);
    auto layout = layoutSheet(sprites, c.s);
    ASSERT_TRUE(layout.ok()) << layout.error;
    EXPECT_EQ(layout->width, c.width);
    EXPECT_EQ(layout->height, c.height);
  }
  std::vector<Frame> one{sprite("r0_c0", 0, 0, {0, 0, 1, 1})};
  // The lower end of the rounding: 1 is itself a power of two, so a 1 x 1 sheet stays as it is.
  auto tiny = layoutSheet(one, PackSettings{8, 0, 0, 0, false, true});
  EXPECT_EQ(tiny->width, 1);
  EXPECT_EQ(tiny->height, 1);
}

TEST(PackTest, MaxPerSheetChunks) {
  SourceSheet m;
  setImage(m, blankImage(70, 1));
  // The image is blank, so the last argument must be false; true would leave the transparent cells
  // unselected. The packs below keep trim off for the same reason, and all 7 cells become sprites.
  ASSERT_TRUE(recompute(m, {GridMode::Size, 10, 1, 8, 8, 0, 0, 0, 0}, false).ok());
  struct Case {
    int64_t per;
    std::vector<size_t> sizes;
  };
  // A limit of 0 means no limit, and one above the sprite count still gives a single sheet. With 3
  // a sheet the seven sprites split into 3, 3 and 1, so the remainder goes to the last sheet.
  for (const Case& c : {Case{3, {3, 3, 1}}, Case{7, {7}}, Case{100, {7}}, Case{0, {7}},
                        Case{1, {1, 1, 1, 1, 1, 1, 1}}}) {
    SCOPED_TRACE(c.per);
    auto sheets = buildSheets(m, PackSettings{2, 0, 0, c.per, false, false});
    ASSERT_TRUE(sheets.ok());
    std::vector<size_t> sizes;
    for (const Sheet& s : *sheets) sizes.push_back(s.frames.size());
    EXPECT_EQ(sizes, c.sizes);
  }
}

TEST(PackTest, SpriteNamesAndOrderFollowCellIndex) {
  SourceSheet m;
  setImage(m, blankImage(8, 26));
  ASSERT_TRUE(recompute(m, {GridMode::Size, 2, 2, 8, 8, 0, 0, 0, 0}, false).ok());
  selectNone(m);
  // Cells are selected out of order on purpose. The 8 x 26 image has 4 columns, so index 5 is
  // r1_c1 and index 51 is r12_c3. Sorting by name would put r12_c3 before r1_c1, so the expected
  // list tells index order from text order.
  for (int64_t index : {5, 0, 3, 12 * 4 + 3}) setCell(m, index, true);
  std::vector<std::string> names;
  for (const Frame& s : selectedSprites(m, false)) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"r0_c0", "r0_c3", "r1_c1", "r12_c3"}));
}

TEST(PackTest, NextPow2) {
  // Values below 1 give 1. The result is unsigned because anything above 2^62 rounds up to 2^63,
  // which a signed 64-bit integer cannot hold.
  const std::pair<int64_t, uint64_t> cases[] = {{INT64_MIN, 1},
                                                {-5, 1},
                                                {0, 1},
                                                {1, 1},
                                                {2, 2},
                                                {3, 4},
                                                {64, 64},
                                                {65, 128},
                                                {(int64_t{1} << 62) + 1, uint64_t{1} << 63},
                                                {INT64_MAX, uint64_t{1} << 63}};
  for (auto [n, p] : cases) {
    SCOPED_TRACE(n);
    EXPECT_EQ(nextPow2(n), p);
  }
}

TEST(PackTest, SheetBeyondTheLargestFails) {
  // 2 x 2 cells; trimmed, cells 0 and 1 give 1 x 1 sprites and cells 2 and 3 give 2 x 2.
  RgbaImage img = blankImage(4, 4);
  fillPattern(img, {0, 0, 1, 1});
  fillPattern(img, {2, 0, 1, 1});
  fillPattern(img, {0, 2, 4, 2});
  SourceSheet m;
  setImage(m, std::move(img));
  // The grid has 2 columns and 2 rows, and every cell holds visible pixels, so each pack below
  // works with four sprites.
  ASSERT_TRUE(recompute(m, {GridMode::Size, 2, 2, 8, 8, 0, 0, 0, 0}, false).ok());
  struct Case {
    const char* what;
    PackSettings s;
    const char* size;
  };
  // The size in the message is the one the layout asked for, computed in 64 bits. The largest
  // margin gives 4 * 2 + 2 * 2147483647 = 4294967302 wide, which would wrap in 32 bits. In the
  // last case the 1 x 1 sprites need 2 + 1048573 = 1048575, which fits, while the 2 x 2 sprites on
  // the second sheet need 4 + 1048573 = 1048577, one more than 2^20.
  const Case cases[] = {
      {"largest margin", {8, 0, kFieldMax, 0, false, false}, "4294967302 × 4294967296"},
      {"largest padding, pot", {8, kFieldMax, 0, 0, false, true}, "8589934592 × 2"},
      {"sides fit, bytes do not", {2, 1 << 15, 0, 0, false, false}, "32772 × 32772"},
      {"only the second sheet too large", {2, (1 << 20) - 3, 0, 2, true, false}, "1048577 × 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto sheets = buildSheets(m, c.s);
    ASSERT_FALSE(sheets.ok());
    EXPECT_EQ(sheets.kind(), ErrorKind::tooLarge);
    // The message has to name both the size that was refused and the largest side, so that a user
    // can see how far the settings are off.
    EXPECT_NE(sheets.error.find(c.size), std::string::npos) << sheets.error;
    EXPECT_NE(sheets.error.find(std::to_string(kMaxImageSide)), std::string::npos) << sheets.error;
  }

  // Rounding up to powers of two alone can cross the byte limit.
  std::vector<Frame> tall{sprite("r0_c0", 0, 0, {0, 0, 2, 300}),
                          sprite("r0_c1", 0, 1, {0, 0, 2, 300})};
  // The sheet is 2 + 2 + 524285 = 524289 wide and 300 high, about 629 million bytes. Rounding
  // gives 1048576 x 512, which is 2 GiB: the width is still within the largest side, so here the
  // byte limit refuses it.
  PackSettings wide{2, (1 << 19) - 3, 0, 0, false, false};
  EXPECT_TRUE(layoutSheet(tall, wide).ok());
  wide.pot = true;
  auto rounded = layoutSheet(tall, wide);
  ASSERT_FALSE(rounded.ok());
  EXPECT_EQ(rounded.kind(), ErrorKind::tooLarge);
  EXPECT_NE(rounded.error.find("1048576 × 512"), std::string::npos) << rounded.error;

  // Right at the largest side it still packs.
  auto edge = buildSheets(m, PackSettings{2, (1 << 20) - 4, 0, 2, false, false});
  // Two sprites of 2 and a padding of 1048572 make exactly 1048576, so the limit on a side is
  // inclusive.
  ASSERT_TRUE(edge.ok()) << edge.error;
  EXPECT_EQ((*edge)[0].width, 1 << 20);
}

TEST(PackTest, PacksBeyondTheTotalLimitsFail) {
  // Each sheet alone fits, but one sprite per sheet with a wide margin adds up past the limit.
  RgbaImage img = blankImage(64, 64);
  fillPattern(img, {0, 0, 64, 64});
  SourceSheet m;
  setImage(m, std::move(img));
  ASSERT_TRUE(recompute(m, {GridMode::Size, 8, 8, 8, 8, 0, 0, 0, 0}, false).ok());
  // The 64 cells become 64 sheets of 8 + 2 * 1100 = 2208 pixels a side. One takes about 18.6 MiB,
  // but together they need about 1190 MiB, so the sum over all sheets has to be checked as well as
  // each sheet.
  auto many = buildSheets(m, PackSettings{8, 0, 1100, 1, false, false});
  ASSERT_FALSE(many.ok());
  EXPECT_EQ(many.kind(), ErrorKind::tooLarge);
  EXPECT_NE(many.error.find("MiB of RGBA in all"), std::string::npos) << many.error;
  // With a margin of 100 the same 64 sheets are 208 pixels a side and need under 11 MiB in all.
  // This shows that the number of sheets was not what failed above.
  EXPECT_TRUE(buildSheets(m, PackSettings{8, 0, 100, 1, false, false}).ok());

  // 1 x 1 cells over a 1025 x 1024 sheet give more sprites than one pack takes.
  RgbaImage big = blankImage(1025, 1024);
  SourceSheet huge;
  setImage(huge, std::move(big));
  ASSERT_TRUE(recompute(huge, {GridMode::Size, 1, 1, 8, 8, 0, 0, 0, 0}, false).ok());
  auto tooMany = buildSheets(huge, PackSettings{});
  ASSERT_FALSE(tooMany.ok());
  EXPECT_EQ(tooMany.kind(), ErrorKind::tooLarge);
  EXPECT_NE(tooMany.error.find("1049600 sprites are too many"), std::string::npos) << tooMany.error;
}

// Sheet pixel (x, y) by clamp-to-edge sampling: the frame whose slot, grown by extrude around
// the frame, holds the pixel gives its nearest own pixel; elsewhere transparent.
std::vector<uint8_t> naiveExtrudedSheet(const RgbaImage& source, const SheetLayout& layout,
                                        int64_t extrude) {
  // The buffer starts as zeros, so pixels that belong to no slot stay transparent, as on the real
  // canvas.
  std::vector<uint8_t> out(static_cast<size_t>(layout.width * layout.height * 4), 0);
  for (const Frame& f : layout.frames) {
    for (int64_t y = f.frame.y - extrude; y < f.frame.y + f.frame.h + extrude; ++y) {
      for (int64_t x = f.frame.x - extrude; x < f.frame.x + f.frame.w + extrude; ++x) {
        // Clamping maps the border onto the frame's edge. For a frame at x 2, 24 wide, with source
        // x 4 and extrude 1, sheet column 1 gives -1, held to 0, and reads source column 4; sheet
        // column 26 gives 24, held to 23, and reads source column 27. Corners clamp on both axes
        // and so repeat the corner pixel.
        const int64_t sx = f.source.x + std::clamp<int64_t>(x - f.frame.x, 0, f.frame.w - 1);
        const int64_t sy = f.source.y + std::clamp<int64_t>(y - f.frame.y, 0, f.frame.h - 1);
        std::memcpy(&out[static_cast<size_t>((y * layout.width + x) * 4)], source.at(sx, sy), 4);
      }
    }
  }
  return out;
}

// Each case is checked three ways: sheet sizes worked out by hand, canvas pixels against the
// clamping reference, and the streamed rows against the same reference. In the first case the
// slots are 34 and 30 wide, so the sheet is 1 + 34 + 2 + 30 + 1 = 68, and the frame itself starts
// at margin + extrude = 2.
TEST(PackTest, ExtrudeRepeatsEdgesIntoGrownSlots) {
  SourceSheet m = fiveSpriteSheet();
  struct Case {
    const char* what;
    PackSettings s;
    std::vector<std::pair<int64_t, int64_t>> sizes;
    Rect firstFrame;
  };
  // The five-sprite sheet: trimmed colW 32, 28 and rowH 32, 20, 10 grow by 2 * extrude.
  const Case cases[] = {
      {"extrude 1", {2, 2, 1, 0, true, false, 1}, {{68, 74}}, {2, 2, 24, 30}},
      {"extrude 1 with pot", {2, 2, 1, 0, true, true, 1}, {{128, 128}}, {2, 2, 24, 30}},
      {"extrude 3, no gaps", {2, 0, 0, 0, true, false, 3}, {{72, 80}}, {3, 3, 24, 30}},
      {"extrude 2, whole cells, two a sheet",
       {3, 1, 2, 2, false, false, 2},
       {{77, 40}, {77, 40}, {40, 40}},
       {4, 4, 32, 32}},
      {"extrude 5, one column", {1, 0, 0, 0, true, false, 5}, {{42, 158}}, {5, 5, 24, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto sheets = buildSheets(m, c.s);
    ASSERT_TRUE(sheets.ok()) << sheets.error;
    ASSERT_EQ(sheets->size(), c.sizes.size());
    EXPECT_EQ((*sheets)[0].frames[0].frame, c.firstFrame);
    for (size_t k = 0; k < sheets->size(); ++k) {
      const Sheet& sheet = (*sheets)[k];
      EXPECT_EQ(std::pair(sheet.width, sheet.height), c.sizes[k]);
      for (const Frame& f : sheet.frames) {
        // The frame rectangle describes the sprite without its repeated border, so its size must
        // still match the source after extrusion.
        EXPECT_EQ(f.frame.w, f.source.w);
        EXPECT_EQ(f.frame.h, f.source.h);
      }
      const std::vector<uint8_t> naive = naiveExtrudedSheet(m.image, sheet, c.s.extrude);
      ASSERT_EQ(0, std::memcmp(sheet.canvas.pixels.begin(), naive.data(), naive.size()));
      // The streamed rows, a few at a time, are the same pixels.
      const RowSource rows = sheetRows(m.image, sheet);
      std::vector<uint8_t> band(static_cast<size_t>(sheet.width * 4 * 3));
      for (int64_t y = 0; y < sheet.height; y += 3) {
        // The last band can be shorter: a height of 74 leaves 2 rows after 24 bands of 3. Asking
        // for 3 there would run past the sheet.
        const int64_t count = std::min<int64_t>(3, sheet.height - y);
        const uint8_t* got = rows.rows(y, count, band.data());
        // The comparison reads through the pointer that rows() returned, so it does not depend on
        // the pixels having been put into band.
        ASSERT_EQ(0, std::memcmp(got, naive.data() + y * sheet.width * 4,
                                 static_cast<size_t>(count * sheet.width * 4)))
            << "rows from " << y;
      }
    }
  }
}

TEST(PackTest, ExtrudeZeroLeavesLayoutAndPixelsAsBefore) {
  SourceSheet m = fiveSpriteSheet();
  PackSettings s{2, 2, 1, 0, true, false};
  auto before = buildSheets(m, s);
  ASSERT_TRUE(before.ok());
  // A negative count reads as 0, as every repack field does below its minimum.
  s.extrude = -4;
  auto after = buildSheets(m, s);
  ASSERT_TRUE(after.ok());
  ASSERT_EQ(after->size(), 1u);
  expectSheet(m.image, (*after)[0], 64, 68,
              {{"r0_c0", {1, 1, 24, 30}},
               {"r0_c1", {35, 1, 20, 32}},
               {"r0_c2", {1, 35, 32, 16}},
               {"r1_c0", {35, 35, 28, 20}},
               {"r1_c2", {1, 57, 10, 10}}});
  EXPECT_EQ(0, std::memcmp((*before)[0].canvas.pixels.begin(), (*after)[0].canvas.pixels.begin(),
                           64 * 68 * 4));
}

TEST(PackTest, ExtrudeBeyondTheLargestSheetFails) {
  std::vector<Frame> one{sprite("r0_c0", 0, 0, {0, 0, 1, 1})};
  PackSettings s;
  // Extrusion grows a slot on both sides, so even a 1 x 1 sprite needs at least 1 + 2 * 2147483647
  // pixels, far beyond the largest side.
  s.extrude = kFieldMax;
  EXPECT_FALSE(layoutSheet(one, s).ok());
}

// 8 x 4 cells of 8 x 8, each holding one of four 4 x 4 designs at an offset that varies from
// cell to cell, so that cells repeat whole or only once trimmed; design 3 is design 0 with one
// pixel changed. Every seventh cell is empty.
SourceSheet twinSheet() {
  RgbaImage img = blankImage(64, 32);
  for (int64_t i = 0; i < 32; ++i) {
    if (i % 7 == 3) continue;
    // The integer division makes the design sequence uneven, so designs do not simply follow the
    // columns. The offsets reach at most 2 across and 1 down, which keeps a 4 x 4 design inside
    // its 8 x 8 cell.
    const int64_t design = (i * 5 / 3) % 4;
    const int64_t ox = (i / 4) % 3;
    const int64_t oy = i % 2;
    const int64_t cx = (i % 8) * 8 + ox;
    const int64_t cy = (i / 8) * 8 + oy;
    for (int64_t y = 0; y < 4; ++y) {
      for (int64_t x = 0; x < 4; ++x) {
        const bool changed = design == 3 && x == 2 && y == 1;
        // Design 3 takes the same base as design 0 because 3 % 3 is 0, and differs at x 2, y 1,
        // where the value is 32 instead of 31. A merge that compared sizes, or just some of the
        // pixels, could take the two for twins. The sum stays below 256, so no value wraps.
        const uint8_t v = static_cast<uint8_t>((design % 3) * 70 + x * 9 + y * 13 + changed);
        testing::setPixel(img, cx + x, cy + y, v, static_cast<uint8_t>(255 - v), 40, 255);
      }
    }
  }
  SourceSheet m;
  setImage(m, std::move(img));
  EXPECT_TRUE(recompute(m, {GridMode::Size, 8, 8, 8, 8, 0, 0, 0, 0}, true).ok());
  return m;
}

// Looks at all four channels of each pixel, so two sprites that differ merely in the colour under
// alpha 0 do not count as the same.
bool naiveSame(const RgbaImage& image, const Rect& a, const Rect& b) {
  if (a.w != b.w || a.h != b.h) return false;
  for (int64_t y = 0; y < a.h; ++y) {
    for (int64_t x = 0; x < a.w * 4; ++x) {
      if (image.at(a.x, a.y + y)[x] != image.at(b.x, b.y + y)[x]) return false;
    }
  }
  return true;
}

TEST(PackTest, MergedDuplicatesShareTheFirstOnesSlot) {
  SourceSheet m = twinSheet();
  struct Case {
    const char* what;
    PackSettings s;
    int64_t minShared;  // at least this many frames share a slot, over all sheets
  };
  // The minimums keep the test from passing when nothing merges. Of 32 cells 5 are empty, which
  // leaves 27 sprites of 4 designs; trimmed and on one sheet, at least 27 - 4 = 23 of them repeat
  // an earlier one.
  const Case cases[] = {
      {"whole cells: only equal offsets repeat", {4, 1, 1, 0, false, false, 0, true}, 4},
      {"trimmed: every repeat of a design", {4, 1, 1, 0, true, false, 0, true}, 20},
      {"trimmed, three a sheet: repeats within a sheet", {2, 0, 0, 3, true, true, 0, true}, 4},
      {"trimmed and extruded", {5, 2, 0, 0, true, false, 2, true}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackSettings plainSettings = c.s;
    // The same pack without merging supplies the full sprite list of each sheet. Merging must not
    // change how sprites are divided into sheets, so duplicates still count towards the limit per
    // sheet, and the two results can be compared sheet by sheet.
    plainSettings.mergeDuplicates = false;
    auto plain = buildSheets(m, plainSettings);
    auto merged = buildSheets(m, c.s);
    ASSERT_TRUE(plain.ok() && merged.ok());
    ASSERT_EQ(merged->size(), plain->size());
    int64_t shared = 0;
    for (size_t k = 0; k < merged->size(); ++k) {
      const Sheet& got = (*merged)[k];
      const std::vector<Frame>& all = (*plain)[k].frames;
      ASSERT_EQ(got.frames.size(), all.size());
      // Reference: the sheet that the sprites without an earlier twin make by themselves.
      std::vector<Frame> owners;
      std::vector<size_t> firstOf(all.size());
      for (size_t i = 0; i < all.size(); ++i) {
        firstOf[i] = i;
        // Finds the first earlier sprite with equal pixels. Only owners are considered as
        // candidates, so each duplicate points straight at its owner and not at another duplicate,
        // and the loop ends once one is found.
        for (size_t j = 0; j < i && firstOf[i] == i; ++j) {
          if (firstOf[j] == j && naiveSame(m.image, all[j].source, all[i].source)) firstOf[i] = j;
        }
        if (firstOf[i] == i) owners.push_back(all[i]);
      }
      // Merging is still on in these settings, but the owners have no twins among themselves, so
      // this is a plain pack of the distinct sprites. The merged sheet must have the same size and
      // pixels, which means duplicates take up no space.
      auto ref = packSheet(m.image, owners, c.s);
      ASSERT_TRUE(ref.ok());
      EXPECT_EQ(std::pair(got.width, got.height), std::pair(ref->width, ref->height));
      ASSERT_EQ(0, std::memcmp(got.canvas.pixels.begin(), ref->canvas.pixels.begin(),
                               static_cast<size_t>(ref->canvas.pixels.size)));
      // Walks through the reference frames in step with the owners; duplicates do not advance it.
      // A duplicate is compared with the merged sheet's own owner frame, which has a lower index
      // and was therefore checked already.
      size_t owner = 0;
      for (size_t i = 0; i < all.size(); ++i) {
        const Frame& f = got.frames[i];
        SCOPED_TRACE(f.name);
        // Sharing a slot must not lose a sprite's identity: a duplicate keeps its own name and its
        // own source box.
        EXPECT_EQ(f.name, all[i].name);
        EXPECT_EQ(f.source, all[i].source);
        EXPECT_EQ(f.shared, firstOf[i] != i);
        EXPECT_EQ(f.frame,
                  firstOf[i] == i ? ref->frames[owner++].frame : got.frames[firstOf[i]].frame);
      }
      EXPECT_EQ(got.sharedCount(), static_cast<int64_t>(all.size() - owners.size()));
      shared += got.sharedCount();
      // The streamed rows paint the same pixels as the canvas.
      const RowSource rows = sheetRows(m.image, got);
      std::vector<uint8_t> band(static_cast<size_t>(got.width * 4 * got.height));
      ASSERT_EQ(0, std::memcmp(rows.rows(0, got.height, band.data()), got.canvas.pixels.begin(),
                               band.size()));
    }
    EXPECT_GE(shared, c.minShared);
  }
}

TEST(PackTest, SpritesOutsideTheSourceAreRejected) {
  RgbaImage img = blankImage(4, 4);
  // The image is 4 x 4. Sprite a ends at x 5, one past the right edge; b starts left of the image;
  // c lies inside but has no width. Each is packed by itself, so that one bad sprite cannot hide
  // another that was let through.
  for (const Frame& s : {sprite("a", 0, 0, {3, 0, 2, 1}), sprite("b", 0, 0, {-1, 0, 1, 1}),
                         sprite("c", 0, 0, {0, 0, 0, 1})}) {
    std::vector<Frame> one{s};
    auto sheet = packSheet(img, one, PackSettings{});
    EXPECT_FALSE(sheet.ok()) << s.name;
  }
}

TEST(PackTest, TasksInAnyOrderOnAnyThreadsGiveTheSameSheets) {
  // Big enough for several tasks in every step: 8192 cells, sheets of several bands of rows.
  using Bytes = std::vector<uint8_t>;
  std::mt19937_64 rng(31);
  SourceSheet model;
  // With 1 pixel in 100 visible, a 16 x 16 cell is fully transparent with a chance of about 8
  // percent. That gives both empty and filled cells among the 8192, and trimmed boxes of many
  // different sizes.
  setImage(model, testing::randomImage(rng, 2048, 1024, 0.01));
  const GridSettings grid{GridMode::Size, 16, 16, 8, 8, 0, 0, 0, 0};
  const PackSettings packs[] = {{16, 1, 0, 0, false, false}, {16, 1, 3, 5000, true, false}};

  ASSERT_TRUE(recompute(model, grid, true).ok());
  // A copy, because the loop below calls recompute on the same model again and its flags are then
  // compared with these.
  const Bytes flags(model.flags.begin(), model.flags.begin() + model.flags.size);
  ASSERT_GT(emptyCount(model), 0);
  std::vector<std::vector<Sheet>> expected;
  for (const PackSettings& p : packs) expected.push_back(std::move(*buildSheets(model, p)));

  // The first runner calls the tasks from last to first on the calling thread, which exposes a
  // task that relies on an earlier one without depending on thread timing. The second is the
  // thread-based one. Wrapping lastFirst in ParallelFor gives both list entries one type, which
  // the braced list needs.
  for (const ParallelFor& parallel : {ParallelFor(testing::lastFirst), native::threadsFor(3)}) {
    ASSERT_TRUE(recompute(model, grid, true, parallel).ok());
    EXPECT_TRUE(Bytes(model.flags.begin(), model.flags.begin() + model.flags.size) == flags);
    for (size_t k = 0; k < std::size(packs); ++k) {
      auto sheets = buildSheets(model, packs[k], parallel);
      ASSERT_TRUE(sheets.ok()) << sheets.error;
      // The counts are asserted before indexing, here and for the frames, because the loops read
      // both lists with one index.
      ASSERT_EQ(sheets->size(), expected[k].size());
      for (size_t i = 0; i < sheets->size(); ++i) {
        const Sheet& a = (*sheets)[i];
        const Sheet& b = expected[k][i];
        ASSERT_EQ(a.frames.size(), b.frames.size());
        for (size_t f = 0; f < a.frames.size(); ++f) {
          EXPECT_EQ(a.frames[f].name, b.frames[f].name);
          EXPECT_EQ(a.frames[f].frame, b.frames[f].frame);
          EXPECT_EQ(a.frames[f].source, b.frames[f].source);
        }
        // The buffer sizes must match before memcmp, which reads the same number of bytes from
        // both.
        ASSERT_EQ(a.canvas.pixels.size, b.canvas.pixels.size);
        EXPECT_EQ(std::memcmp(a.canvas.pixels.begin(), b.canvas.pixels.begin(),
                              static_cast<size_t>(a.canvas.pixels.size)),
                  0);
      }
    }
  }
}

// Compares a row at a time, a.w * 4 bytes, because the two boxes are parts of a wider image and
// their rows are not next to each other in memory. The sizes are checked first, since b would
// otherwise be read with a's extent.
bool samePixelsForTest(const RgbaImage& image, const Rect& a, const Rect& b) {
  if (a.w != b.w || a.h != b.h) return false;
  for (int64_t y = 0; y < a.h; ++y) {
    if (std::memcmp(image.at(a.x, a.y + y), image.at(b.x, b.y + y), a.w * 4) != 0) return false;
  }
  return true;
}

// The tight layout against the rules every pack keeps, over a table of settings: each sprite
// once, each sheet's frames in cell order, a merged duplicate on its owner's sheet and rectangle,
// runs of max sprites per sheet never sharing a sheet, slots apart by the padding and inside the
// margin, sheets within the limit (or one oversized sprite each) and powers of two with pot, each
// frame's pixels the source's, and the same sheets on any threads.
TEST(PackTest, TightLayoutKeepsThePacksRules) {
  std::mt19937_64 rng(7);
  SourceSheet model;
  RgbaImage image = testing::randomImage(rng, 640, 320, 0.02);
  fillPattern(image, Rect{2, 2, 300, 80});  // a sprite over most cells of its rows
  for (int64_t k = 1; k <= 6; ++k) {        // copies of cell r3_c0 further on
    for (int64_t y = 0; y < 32; ++y) {
      // The six copies fill r3_c1 to r3_c6, so merging has known duplicates to find. Source and
      // target are whole cells apart and cannot overlap, as memcpy requires. The pattern painted
      // above ends at row 81, so it does not reach row 96.
      std::memcpy(image.row(96 + y) + 32 * k * 4, image.row(96 + y), 32 * 4);
    }
  }
  setImage(model, std::move(image));
  struct Case {
    GridSettings grid;
    PackSettings pack;
  };
  const GridSettings cells{GridMode::Size, 32, 32, 8, 8, 0, 0, 0, 0};
  const GridSettings wide{GridMode::Size, 320, 160, 8, 8, 0, 0, 0, 0};
  // Takes the settings by value and changes the copy, so each row of the table can state the usual
  // fields in short form and add the two that matter for the tight layout.
  const auto tight = [](PackSettings p, int64_t maxSize) {
    p.layout = PackLayout::Tight;
    p.maxSize = maxSize;
    return p;
  };
  const Case cases[] = {
      {cells, tight({8, 0, 0, 0, false, false}, 4096)},
      {cells, tight({8, 2, 3, 0, true, false}, 4096)},
      {cells, tight({8, 1, 0, 37, true, true, 2, true}, 4096)},
      {cells, tight({8, 3, 1, 0, true, false, 1, true}, 64)},
      {cells, tight({8, 0, 0, 0, true, true}, 128)},
      {wide, tight({8, 1, 2, 3, false, true, 3}, 100)},  // every sprite oversized
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "padding " << c.pack.padding << " margin " << c.pack.margin << " per "
                 << c.pack.maxPerSheet << " max " << c.pack.maxSize);
    ASSERT_TRUE(recompute(model, c.grid, true).ok());
    auto sheets = buildSheets(model, c.pack);
    ASSERT_TRUE(sheets.ok()) << sheets.error;
    // The grid layout with the same settings serves as the reference for which sprites exist and
    // in what order. The tight layout may place them differently but must neither add nor drop
    // one.
    PackSettings grid = c.pack;
    grid.layout = PackLayout::Grid;
    std::vector<std::string> expectedNames;
    const auto gridLayouts = layoutSheets(model, grid);
    ASSERT_TRUE(gridLayouts.ok());
    for (const SheetLayout& l : *gridLayouts) {
      for (const Frame& f : l.frames) expectedNames.push_back(f.name);
    }
    std::vector<std::string> names;
    const int64_t e = c.pack.extrude;
    // With pot the usable limit is the largest power of two that is not above maxSize, since
    // rounding a larger sheet up would exceed it. For 100, countl_zero gives 57, so the limit is 1
    // << 6 = 64; for 128 it stays 128. This needs a maxSize of at least 1.
    const int64_t limit = c.pack.pot
                              ? int64_t{1} << (63 - std::countl_zero(uint64_t(c.pack.maxSize)))
                              : c.pack.maxSize;
    // Kept across sheets, so the run can be checked to stay the same or grow from one sheet to the
    // next.
    size_t runOfLast = 0;
    for (size_t k = 0; k < sheets->size(); ++k) {
      const Sheet& sheet = (*sheets)[k];
      SCOPED_TRACE("sheet " + std::to_string(k));
      ASSERT_FALSE(sheet.frames.empty());
      if (c.pack.pot) {
        EXPECT_EQ(std::popcount(uint64_t(sheet.width)), 1);
        EXPECT_EQ(std::popcount(uint64_t(sheet.height)), 1);
      }
      std::vector<const Frame*> slots;
      size_t last = 0;
      for (const Frame& f : sheet.frames) {
        // The position in the reference list stands for cell order. An unknown name gives the
        // list's size, which the next assertion catches before the value is used.
        const size_t at = static_cast<size_t>(
            std::find(expectedNames.begin(), expectedNames.end(), f.name) - expectedNames.begin());
        ASSERT_LT(at, expectedNames.size()) << f.name;
        if (&f != &sheet.frames.front()) {
          EXPECT_GT(at, last) << f.name << " out of cell order";
        }
        last = at;
        if (c.pack.maxPerSheet > 0) {  // a sheet's frames lie in one run of the cell order
          // With 37 a sheet, positions 0 to 36 are run 0 and 37 to 73 are run 1. A run may need
          // several sheets when the size limit is small, so the first frame of a sheet may repeat
          // the last run or start a later one, while the remaining frames must stay in it.
          const size_t run = at / static_cast<size_t>(c.pack.maxPerSheet);
          EXPECT_GE(run, runOfLast);
          if (&f != &sheet.frames.front()) {
            EXPECT_EQ(run, runOfLast);
          }
          runOfLast = run;
        }
        names.push_back(f.name);
        // Shared frames are left out, because they lie exactly on their owner and would fail the
        // overlap check below.
        if (!f.shared) slots.push_back(&f);
        // The margin is measured from the slot, which reaches extrude pixels beyond the frame on
        // each side, and not from the frame itself.
        EXPECT_GE(f.frame.x - e, c.pack.margin);
        EXPECT_GE(f.frame.y - e, c.pack.margin);
        EXPECT_LE(f.frame.x + f.frame.w + e + c.pack.margin, sheet.width);
        EXPECT_LE(f.frame.y + f.frame.h + e + c.pack.margin, sheet.height);
        for (int64_t y = 0; y < f.frame.h; ++y) {
          ASSERT_EQ(0, std::memcmp(sheet.canvas.at(f.frame.x, f.frame.y + y),
                                   model.image.at(f.source.x, f.source.y + y), f.frame.w * 4))
              << f.name;
        }
      }
      // A second pass, after the owners of this sheet have been collected. Both the rectangle and
      // the pixels must match: an equal rectangle alone would also accept a sprite that was
      // wrongly merged with a different one.
      for (const Frame& f : sheet.frames) {
        if (!f.shared) continue;
        const auto owner = std::find_if(slots.begin(), slots.end(), [&](const Frame* o) {
          return o->frame == f.frame && samePixelsForTest(model.image, o->source, f.source);
        });
        EXPECT_NE(owner, slots.end()) << f.name << " shares no slot of its sheet";
      }
      for (size_t i = 0; i < slots.size(); ++i) {
        for (size_t j = i + 1; j < slots.size(); ++j) {
          const Rect& a = slots[i]->frame;
          const Rect& b = slots[j]->frame;
          // Two slots are apart when the padding fits between them along at least one axis, in
          // either order. With extrude 1 and padding 3, a frame at x 2 that is 10 wide ends its
          // slot and gap at 16, so a neighbour to its right must start at x 17 or later.
          const bool apart = a.x + a.w + e + c.pack.padding <= b.x - e ||
                             b.x + b.w + e + c.pack.padding <= a.x - e ||
                             a.y + a.h + e + c.pack.padding <= b.y - e ||
                             b.y + b.h + e + c.pack.padding <= a.y - e;
          EXPECT_TRUE(apart) << slots[i]->name << " and " << slots[j]->name;
        }
      }
      // A sheet may exceed the limit only for a single slot that could not fit by itself. In the
      // wide case a cell needs 320 + 2 * 3 + 2 * 2 = 330 pixels against a limit of 64. Duplicates
      // can still lie on such a sheet, so slots are counted and not frames.
      if (sheet.oversized) {
        EXPECT_EQ(slots.size(), 1u);
        EXPECT_TRUE(slots[0]->frame.w + 2 * e + 2 * c.pack.margin > limit ||
                    slots[0]->frame.h + 2 * e + 2 * c.pack.margin > limit);
      } else {
        EXPECT_LE(sheet.width, limit);
        EXPECT_LE(sheet.height, limit);
      }
    }
    // Both lists are sorted because a sprite can land on a later sheet than one that follows it in
    // cell order. A lost or repeated sprite still makes the lists differ.
    std::sort(names.begin(), names.end());
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(names, expectedNames);  // each sprite once
    int64_t shared = 0, oversized = 0;
    for (const Sheet& sheet : *sheets) {
      shared += sheet.sharedCount();
      oversized += sheet.oversized;
    }
    // Checks both directions: the copied cells must be merged when merging is on, and nothing may
    // be shared when it is off. In the case with 37 a sheet, the row of copies still falls within
    // one run.
    EXPECT_EQ(shared > 0, c.pack.mergeDuplicates);
    // Only the 320 wide cells are larger than their maxSize, so this also fails if a sheet of 32
    // pixel cells is marked oversized.
    EXPECT_EQ(oversized > 0, c.grid.cellW > c.pack.maxSize);

    // Lays the sheets out again on threads and compares sizes and rectangles with the first
    // result, so the placement must not depend on which task finishes first.
    auto threaded = layoutSheets(model, c.pack, native::threadsFor(3));
    ASSERT_TRUE(threaded.ok());
    ASSERT_EQ(threaded->size(), sheets->size());
    for (size_t k = 0; k < sheets->size(); ++k) {
      EXPECT_EQ((*threaded)[k].width, (*sheets)[k].width);
      EXPECT_EQ((*threaded)[k].height, (*sheets)[k].height);
      for (size_t i = 0; i < (*sheets)[k].frames.size(); ++i) {
        EXPECT_EQ((*threaded)[k].frames[i].frame, (*sheets)[k].frames[i].frame);
      }
    }
  }
}

}  // namespace
}  // namespace mirvane
