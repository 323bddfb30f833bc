/*
 * Draws small sprite sheets with known layouts and checks that guessGrid recovers the layout from
 * the pixels alone. The table in cases() pairs a drawing function with the expected grid, and both
 * the size-mode and the count-mode test walk it, so a new row is exercised in both modes. Sheets
 * are mostly built by drawSheet, which places ellipses on a Lattice. In size mode the guess is
 * also fed back through computeGrid, to confirm the column and row counts and to count the visible
 * pixels the cells miss.
 */
#include "mirvane/grid_guess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model_fixtures.h"

namespace mirvane {
namespace {

using testing::blankImage;
using testing::setPixel;

// A filled ellipse in the middle of box, its radii scale times half the box; at scale 1 it
// touches the box's four sides.
void ellipse(RgbaImage& img, const Rect& box, double scale) {
  // Converting first keeps the divisions below in floating point; an odd width such as 5 then has
  // its centre at 2.5 instead of 2.
  const auto d = [](int64_t v) { return static_cast<double>(v); };
  const double cx = d(box.x) + d(box.w) / 2.0;
  const double cy = d(box.y) + d(box.h) / 2.0;
  const double rx = scale * d(box.w) / 2.0;
  const double ry = scale * d(box.h) / 2.0;
  for (int64_t y = box.y; y < box.y + box.h; ++y) {
    for (int64_t x = box.x; x < box.x + box.w; ++x) {
      // Distances are measured from the pixel's centre, hence the 0.5. With a width of 30 at scale
      // 1 the leftmost pixel gives (0.5 - 15) / 15, about -0.97, so it is drawn and the sprite
      // reaches the side. The radii are divisors, so scale must be above 0.
      const double dx = (d(x) + 0.5 - cx) / rx;
      const double dy = (d(y) + 0.5 - cy) / ry;
      if (dx * dx + dy * dy <= 1.0) {
        // Alpha stays between 40 and 239, so a drawn pixel is never transparent. The colour values
        // simply wrap to a byte.
        setPixel(img, x, y, uint8_t(x * 7), uint8_t(y * 3), uint8_t(x ^ y), uint8_t(40 + x % 200));
      }
    }
  }
}

// A sheet drawn on a lattice: draw(row, col) gives the sprite's scale in that cell, 0 for none.
struct Lattice {
  // The cell in column c starts at ox + c * (cw + sx), and rows follow the same rule with oy, ch
  // and sy. With ox 5, cw 16 and sx 2, column 3 starts at 5 + 3 * 18 = 59.
  int64_t ox, oy, cw, ch, sx, sy, cols, rows;
};
RgbaImage drawSheet(int64_t w, int64_t h, const Lattice& l,
                    const std::function<double(int64_t, int64_t)>& scale) {
  RgbaImage img = blankImage(w, h);
  for (int64_t r = 0; r < l.rows; ++r) {
    for (int64_t c = 0; c < l.cols; ++c) {
      const double s = scale(r, c);
      // A scale of 0 leaves the cell blank and also keeps ellipse from dividing by a zero radius.
      if (s > 0) ellipse(img, {l.ox + c * (l.cw + l.sx), l.oy + r * (l.ch + l.sy), l.cw, l.ch}, s);
    }
  }
  return img;
}

// Visible pixels in no cell of the grid these settings slice from the image.
int64_t visibleOutsideCells(const RgbaImage& img, const GridSettings& s) {
  const Grid g = computeGrid(img.width, img.height, s);
  // One flag per pixel in row order. Cells are marked first and pixels counted afterwards, so a
  // pixel's result does not depend on the order in which cells are visited.
  std::vector<uint8_t> inCell(static_cast<size_t>(img.width * img.height), 0);
  forEachCell(g, [&](int64_t, int64_t, const Rect& r) {
    for (int64_t y = r.y; y < r.y + r.h; ++y) {
      for (int64_t x = r.x; x < r.x + r.w; ++x) inCell[static_cast<size_t>(y * img.width + x)] = 1;
    }
  });
  int64_t outside = 0;
  for (int64_t y = 0; y < img.height; ++y) {
    for (int64_t x = 0; x < img.width; ++x) {
      if (img.at(x, y)[3] != 0 && !inCell[static_cast<size_t>(y * img.width + x)]) ++outside;
    }
  }
  return outside;
}

// The table fills these by position, so the order of the fields matters. The size-mode test
// compares cols and rows with what computeGrid derives from the guess; the count-mode test
// compares them with the guess itself.
struct Expect {
  int64_t cellW, cellH, offsetX, offsetY, spacingX, spacingY, cols, rows;
};

// make draws a fresh image on each call, so the tests share no pixels. When found is false, expect
// is left empty and is not read.
struct Case {
  const char* what;
  std::function<RgbaImage()> make;
  bool found;
  Expect expect;
  int64_t outside = 0;  // visible pixels in no cell of the expected grid
};

const std::vector<Case>& cases() {
  // Built on the first call and kept for the rest of the program, which lets named() return a
  // reference into it.
  static const std::vector<Case> all = {
      {"gutters between the cells",
       [] {
         // The sheet is 132 wide, with no gutter after the last column. In the checkerboard each
         // row and column has a full-size sprite, so the empty strips are exactly 4 wide although
         // the 0.7 sprites leave wider gaps around themselves.
         return drawSheet(4 * 30 + 3 * 4, 3 * 20 + 2 * 4, {0, 0, 30, 20, 4, 4, 4, 3},
                          [](int64_t r, int64_t c) { return (r + c) % 2 ? 0.7 : 1.0; });
       },
       true,
       {30, 20, 0, 0, 4, 4, 4, 3}},
      {"regular, sprites touching, no gutter anywhere",
       [] {
         return drawSheet(5 * 24, 4 * 20, {0, 0, 24, 20, 0, 0, 5, 4},
                          [](int64_t r, int64_t c) { return (r + c) % 2 ? 0.7 : 1.0; });
       },
       true,
       {24, 20, 0, 0, 0, 0, 5, 4}},
      {"gutters between some sprites, not all",
       [] {
         // The full-size sprites in columns 0 to 2 touch each other, so the first empty strip
         // between columns comes only after x = 71. The pitch of 24 has to be found without a gap
         // at every boundary.
         return drawSheet(6 * 24, 4 * 20, {0, 0, 24, 20, 0, 0, 6, 4},
                          [](int64_t r, int64_t c) { return c < 3 && r == 0 ? 1.0 : 0.7; });
       },
       true,
       {24, 20, 0, 0, 0, 0, 6, 4}},
      {"padded sprites, empty trailing row and column",
       [] {
         // Only 3 by 2 sprites are drawn on a sheet with room for 4 by 3; the expected counts
         // include the blank column and row.
         return drawSheet(4 * 32, 3 * 32, {0, 0, 32, 32, 0, 0, 3, 2},
                          [](int64_t r, int64_t c) { return (r + c) % 2 ? 0.7 : 0.75; });
       },
       true,
       {32, 32, 0, 0, 0, 0, 4, 3}},
      {"sprites at their cells' top-left corners, the side a whole number of cells",
       [] {
         // Cells of 26 with spacing 6 would match these sprites too, but 128 is exactly 4 * 32, so
         // the expected answer is the full pitch with no spacing. In the first case 132 is not a
         // multiple of its pitch of 34, and the gutter is reported as spacing.
         return drawSheet(4 * 32, 3 * 24, {0, 0, 26, 20, 6, 4, 4, 3},
                          [](int64_t r, int64_t c) { return (r + c) % 2 ? 0.8 : 1.0; });
       },
       true,
       {32, 24, 0, 0, 0, 0, 4, 3}},
      {"a border around the sheet",
       [] {
         // The width is 5 + 64 + 6 + 5 = 80. The border is expected as the offset, 5 and 3, and
         // must not be taken for spacing, which is 2.
         return drawSheet(5 + 4 * 16 + 3 * 2 + 5, 3 + 3 * 16 + 2 * 2 + 3,
                          {5, 3, 16, 16, 2, 2, 4, 3},
                          [](int64_t r, int64_t c) { return (r * 4 + c) % 3 ? 1.0 : 0.8; });
       },
       true,
       {16, 16, 5, 3, 2, 2, 4, 3}},
      {"a border, no gutter",
       [] {
         // The border is on the left and top only; the last cells end at the image's right and
         // bottom edges.
         return drawSheet(7 + 6 * 16, 4 + 5 * 12, {7, 4, 16, 12, 0, 0, 6, 5},
                          [](int64_t r, int64_t c) { return (r + c) % 2 ? 0.6 : 1.0; });
       },
       true,
       {16, 12, 7, 4, 0, 0, 6, 5}},
      {"grid lines drawn between the cells and around them",
       [] {
         RgbaImage img = drawSheet(1 + 4 * 17, 1 + 3 * 13, {1, 1, 16, 12, 1, 1, 4, 3},
                                   [](int64_t r, int64_t c) { return (r + c) % 2 ? 0.8 : 0.6; });
         for (int64_t y = 0; y < img.height; ++y) {
           for (int64_t x = 0; x < img.width; ++x) {
             // Lines fall at x = 0, 17, 34, 51, 68 and y = 0, 13, 26, 39. They are opaque, so the
             // sheet has no empty strip between cells, and the sprites stay clear of them.
             if (x % 17 == 0 || y % 13 == 0) setPixel(img, x, y, 0, 0, 0, 255);
           }
         }
         return img;
       },
       true,
       {16, 12, 1, 1, 1, 1, 4, 3},
       5 * 40 + 4 * 69 - 5 * 4},
      {"spacing differing on the two axes",
       [] {
         // The pitch is 21 across and 18 down, so an answer that reuses one axis's spacing for the
         // other fails.
         return drawSheet(3 * 20 + 2 * 1, 5 * 12 + 4 * 6, {0, 0, 20, 12, 1, 6, 3, 5},
                          [](int64_t, int64_t) { return 1.0; });
       },
       true,
       {20, 12, 0, 0, 1, 6, 3, 5}},
      {"a single sprite",
       [] {
         RgbaImage img = blankImage(40, 30);
         // The sprite is off centre with blank space on each side, yet the expected cell is the
         // whole 40 by 30 image and not the sprite's box.
         ellipse(img, {8, 6, 22, 16}, 1.0);
         return img;
       },
       true,
       {40, 30, 0, 0, 0, 0, 1, 1}},
      {"sprites of mixed sizes",
       [] {
         RgbaImage img = blankImage(100, 60);
         // Columns start at 0, 18, 52 and 78, so the steps are 18, 34 and 26. The gutters are all
         // 2 wide, but no single pitch fits, and clear gutters alone must not be enough for a
         // guess.
         const int64_t widths[] = {16, 32, 24, 16};
         const int64_t heights[] = {16, 24, 12};
         int64_t y = 0;
         for (int64_t h : heights) {
           int64_t x = 0;
           for (int64_t w : widths) {
             ellipse(img, {x, y, w, h}, 1.0);
             x += w + 2;
           }
           y += h + 2;
         }
         return img;
       },
       false,
       {}},
      {"fully transparent", [] { return blankImage(64, 48); }, false, {}},
  };
  return all;
}

TEST(GridGuessTest, SizeModeFillsCellOffsetAndSpacing) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const RgbaImage img = c.make();
    // The starting offsets and spacings are 1 so that a guess which leaves them untouched fails in
    // the cases that expect 0.
    const GridSettings current{GridMode::Size, 9, 9, 7, 7, 1, 1, 1, 1};
    const auto guess = guessGrid(img, current);
    // This has to stop the test on a mismatch, because the lines below read the guess's value.
    ASSERT_EQ(guess.ok(), c.found) << (guess ? "" : guess.error);
    if (!c.found) continue;
    const Expect& e = c.expect;
    EXPECT_EQ(guess->mode, GridMode::Size);
    EXPECT_EQ(guess->cellW, e.cellW);
    EXPECT_EQ(guess->cellH, e.cellH);
    EXPECT_EQ(guess->offsetX, e.offsetX);
    EXPECT_EQ(guess->offsetY, e.offsetY);
    EXPECT_EQ(guess->spacingX, e.spacingX);
    EXPECT_EQ(guess->spacingY, e.spacingY);
    EXPECT_EQ(guess->cols, 7);  // the other mode's fields stay as given
    EXPECT_EQ(guess->rows, 7);
    // Mostly 0, meaning the grid cuts off no visible pixel. With drawn lines it is 5 * 40 + 4 * 69
    // - 5 * 4 = 456, the 20 crossings being counted once.
    EXPECT_EQ(visibleOutsideCells(img, *guess), c.outside);
    const Grid g = computeGrid(img.width, img.height, *guess);
    EXPECT_EQ(g.cols, e.cols);
    EXPECT_EQ(g.rows, e.rows);
  }
}

TEST(GridGuessTest, CountModeFillsColumnsAndRows) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const RgbaImage img = c.make();
    const GridSettings current{GridMode::Count, 9, 9, 7, 7, 0, 0, 0, 0};
    const auto guess = guessGrid(img, current);
    ASSERT_EQ(guess.ok(), c.found);
    if (!c.found) continue;
    EXPECT_EQ(guess->cols, c.expect.cols);
    EXPECT_EQ(guess->rows, c.expect.rows);
    EXPECT_EQ(guess->cellW, 9);  // the other mode's fields stay as given
    // The offset stays 0 even for the bordered sheets, where size mode finds 5 or 7.
    EXPECT_EQ(guess->offsetX, 0);
  }
}

const Case& named(std::string_view what) {
  for (const Case& c : cases()) {
    if (what == c.what) return c;
  }
  // A misspelt case name ends the program here, since there is no Case to return a reference to.
  std::abort();
}

TEST(GridGuessTest, NoGuessSaysWhy) {
  const auto blank = guessGrid(blankImage(8, 8), GridSettings{});
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error, "the image is fully transparent");
  const auto mixed = guessGrid(named("sprites of mixed sizes").make(), GridSettings{});
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(mixed.error, "the sprites do not sit on a regular grid");
}

// A sheet whose colour is left under alpha 0 reads as transparent: only alpha counts.
TEST(GridGuessTest, ColourUnderZeroAlphaIsTransparent) {
  RgbaImage img =
      drawSheet(2 * 10 + 2, 10, {0, 0, 10, 10, 2, 0, 2, 1}, [](int64_t, int64_t) { return 1.0; });
  for (int64_t y = 0; y < 10; ++y) {
    // Columns 10 and 11 are the whole gap. If their white colour counted as content, the two
    // sprites would run together and no spacing of 2 could be seen.
    for (int64_t x = 10; x < 12; ++x) setPixel(img, x, y, 255, 255, 255, 0);
  }
  const auto guess = guessGrid(img, GridSettings{});
  ASSERT_TRUE(guess.ok());
  EXPECT_EQ(guess->cellW, 10);
  EXPECT_EQ(guess->spacingX, 2);
}

}  // namespace
}  // namespace mirvane
