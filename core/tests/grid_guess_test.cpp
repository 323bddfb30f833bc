#include "mirvane/grid_guess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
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

// A sheet drawn on a lattice: scale(row, col) gives the sprite's scale in that cell, 0 for none.
struct Lattice {
  // The cell in column c starts at ox + c * (cw + sx), and rows follow the same rule with oy, ch
  // and sy. With ox 5, cw 16 and sx 2, column 3 starts at 5 + 3 * 18 = 59.
  int64_t ox, oy, cw, ch, sx, sy, cols, rows;
};
using Scale = std::function<double(int64_t, int64_t)>;
RgbaImage drawSheet(int64_t w, int64_t h, const Lattice& l, const Scale& scale) {
  RgbaImage img = blankImage(w, h);
  for (int64_t r = 0; r < l.rows; ++r) {
    for (int64_t c = 0; c < l.cols; ++c) {
      const double s = scale(r, c);
      if (s > 0) ellipse(img, {l.ox + c * (l.cw + l.sx), l.oy + r * (l.ch + l.sy), l.cw, l.ch}, s);
    }
  }
  return img;
}

const Scale kChecker = [](int64_t r, int64_t c) { return (r + c) % 2 ? 0.7 : 1.0; };

// Lines of alpha 255 over the columns x with lineX(x) and the rows y with lineY(y).
RgbaImage lined(RgbaImage img, const std::function<bool(int64_t)>& lineX,
                const std::function<bool(int64_t)>& lineY) {
  for (int64_t y = 0; y < img.height; ++y) {
    for (int64_t x = 0; x < img.width; ++x) {
      if (lineX(x) || lineY(y)) setPixel(img, x, y, 0, 0, 0, 255);
    }
  }
  return img;
}

// Every pixel, before the sheet is drawn over it: alpha(x, y).
RgbaImage backed(int64_t w, int64_t h, const Lattice& l,
                 const std::function<uint8_t(int64_t, int64_t)>& alpha) {
  RgbaImage img = drawSheet(w, h, l, [](int64_t, int64_t) { return 0.8; });
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      if (img.at(x, y)[3] == 0) setPixel(img, x, y, 9, 9, 9, alpha(x, y));
    }
  }
  return img;
}

// The naive reference. Sprites are the 8-connected visible pixels, found by flood fill; pixels
// of a fully visible row or column are grid lines and belong to none.
struct Sprites {
  std::vector<int64_t> label;  // per pixel, -1 for none
  int64_t count = 0;
};

Sprites spritesOf(const RgbaImage& img) {
  const int64_t w = img.width;
  const int64_t h = img.height;
  std::vector<int64_t> colVisible(static_cast<size_t>(w), 0);
  std::vector<int64_t> rowVisible(static_cast<size_t>(h), 0);
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      if (img.at(x, y)[3] != 0) {
        ++colVisible[static_cast<size_t>(x)];
        ++rowVisible[static_cast<size_t>(y)];
      }
    }
  }
  const auto own = [&](int64_t x, int64_t y) {
    return img.at(x, y)[3] != 0 && colVisible[static_cast<size_t>(x)] != h &&
           rowVisible[static_cast<size_t>(y)] != w;
  };
  Sprites s;
  s.label.assign(static_cast<size_t>(w * h), -1);
  std::vector<std::pair<int64_t, int64_t>> stack;
  for (int64_t y0 = 0; y0 < h; ++y0) {
    for (int64_t x0 = 0; x0 < w; ++x0) {
      if (!own(x0, y0) || s.label[static_cast<size_t>(y0 * w + x0)] >= 0) continue;
      const int64_t id = s.count++;
      s.label[static_cast<size_t>(y0 * w + x0)] = id;
      stack.push_back({x0, y0});
      while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        for (int64_t dy = -1; dy <= 1; ++dy) {
          for (int64_t dx = -1; dx <= 1; ++dx) {
            const int64_t nx = x + dx;
            const int64_t ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || !own(nx, ny)) continue;
            int64_t& l = s.label[static_cast<size_t>(ny * w + nx)];
            if (l < 0) {
              l = id;
              stack.push_back({nx, ny});
            }
          }
        }
      }
    }
  }
  return s;
}

// How a grid treats the sprites: those it cuts (pixels in two cells, or some in none), and the
// sprite pixels it leaves in no cell.
struct Slicing {
  int64_t cut = 0;
  int64_t lost = 0;
};

Slicing slice(const RgbaImage& img, const Sprites& s, const GridSettings& settings) {
  const Grid g = computeGrid(img.width, img.height, settings);
  std::vector<int64_t> cellOf(static_cast<size_t>(img.width * img.height), -1);
  int64_t id = 0;
  forEachCell(g, [&](int64_t, int64_t, const Rect& r) {
    for (int64_t y = r.y; y < r.y + r.h; ++y) {
      for (int64_t x = r.x; x < r.x + r.w; ++x) cellOf[static_cast<size_t>(y * img.width + x)] = id;
    }
    ++id;
  });
  std::vector<std::set<int64_t>> cells(static_cast<size_t>(s.count));
  Slicing out;
  for (size_t i = 0; i < s.label.size(); ++i) {
    if (s.label[i] < 0) continue;
    cells[static_cast<size_t>(s.label[i])].insert(cellOf[i]);
    if (cellOf[i] < 0) ++out.lost;
  }
  for (const auto& c : cells) out.cut += (c.size() > 1 || c.count(-1)) ? 1 : 0;
  return out;
}

// Whole tiles tried one by one: each pitch that divides the side, kept when no sprite reaches
// across one of its boundaries; the one with the most cells holding sprites wins, the larger on a
// tie. first(label) and last(label) give each sprite's extent along the axis.
int64_t naiveTiles(const Sprites& s, int64_t side, const std::vector<int64_t>& first,
                   const std::vector<int64_t>& last, const std::vector<bool>& visible) {
  int64_t best = side;
  int64_t bestCells = 0;
  for (int64_t p = 1; p <= side; ++p) {
    if (side % p != 0) continue;
    bool cuts = false;
    for (int64_t k = 0; k < s.count; ++k) {
      cuts = cuts || first[static_cast<size_t>(k)] / p != last[static_cast<size_t>(k)] / p;
    }
    if (cuts) continue;
    int64_t cells = 0;
    for (int64_t start = 0; start < side; start += p) {
      bool any = false;
      for (int64_t x = start; x < start + p; ++x) any = any || visible[static_cast<size_t>(x)];
      cells += any ? 1 : 0;
    }
    if (cells >= bestCells) {
      best = p;
      bestCells = cells;
    }
  }
  return best;
}

// The naive tiles of both axes: {pitch across, pitch down}.
std::pair<int64_t, int64_t> naiveTiles(const RgbaImage& img, const Sprites& s) {
  const int64_t w = img.width;
  const int64_t h = img.height;
  std::vector<int64_t> x0(static_cast<size_t>(s.count), w), x1(static_cast<size_t>(s.count), -1);
  std::vector<int64_t> y0(static_cast<size_t>(s.count), h), y1(static_cast<size_t>(s.count), -1);
  std::vector<bool> cols(static_cast<size_t>(w), false), rows(static_cast<size_t>(h), false);
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      const int64_t l = s.label[static_cast<size_t>(y * w + x)];
      if (l < 0) continue;
      const auto k = static_cast<size_t>(l);
      x0[k] = std::min(x0[k], x);
      x1[k] = std::max(x1[k], x);
      y0[k] = std::min(y0[k], y);
      y1[k] = std::max(y1[k], y);
      cols[static_cast<size_t>(x)] = true;
      rows[static_cast<size_t>(y)] = true;
    }
  }
  return {naiveTiles(s, w, x0, x1, cols), naiveTiles(s, h, y0, y1, rows)};
}

// A guess in the fields of Size mode, the cells it slices, and its sprite pixels in no cell
// (grid lines aside).
struct Expect {
  int64_t cellW, cellH, offsetX, offsetY, spacingX, spacingY, cols, rows;
};

struct Case {
  const char* what;
  std::function<RgbaImage()> make;
  std::optional<Expect> expect;  // nothing: no grid explains the sheet
  bool tiles = false;            // the naive whole tiles agree
  bool touching = false;         // sprites meet, so that any grid parts some
};

const std::vector<Case>& sizeCases() {
  static const std::vector<Case> all = {
      {"gutters between the cells",
       [] {
         return drawSheet(4 * 30 + 3 * 4, 3 * 20 + 2 * 4, {0, 0, 30, 20, 4, 4, 4, 3}, kChecker);
       },
       Expect{30, 20, 0, 0, 4, 4, 4, 3}},
      {"regular, sprites touching, no gutter anywhere",
       [] {
         return drawSheet(5 * 24, 4 * 20, {0, 0, 24, 20, 0, 0, 5, 4}, kChecker);
       },
       Expect{24, 20, 0, 0, 0, 0, 5, 4}, true},
      {"gutters between some sprites, not all",
       [] {
         return drawSheet(6 * 24, 4 * 20, {0, 0, 24, 20, 0, 0, 6, 4},
                          [](int64_t r, int64_t c) { return c < 3 && r == 0 ? 1.0 : 0.7; });
       },
       Expect{24, 20, 0, 0, 0, 0, 6, 4}, false, true},
      {"padded sprites, empty trailing row and column",
       [] {
         return drawSheet(4 * 32, 3 * 32, {0, 0, 32, 32, 0, 0, 3, 2},
                          [](int64_t r, int64_t c) { return (r + c) % 2 ? 0.7 : 0.75; });
       },
       Expect{32, 32, 0, 0, 0, 0, 4, 3}, true},
      {"sprites at their cells' top-left corners, the side a whole number of cells",
       [] {
         return drawSheet(4 * 32, 3 * 24, {0, 0, 26, 20, 6, 4, 4, 3},
                          [](int64_t r, int64_t c) { return (r + c) % 2 ? 0.8 : 1.0; });
       },
       Expect{32, 24, 0, 0, 0, 0, 4, 3}, true},
      {"sprites centred in their cells, a gutter between every two",
       [] {
         return drawSheet(192, 128, {0, 0, 32, 32, 0, 0, 6, 4}, [](int64_t r, int64_t c) {
           return 0.6 + 0.05 * double((r * 6 + c) % 5);
         });
       },
       Expect{32, 32, 0, 0, 0, 0, 6, 4}, true},
      {"an empty column of cells in the middle",
       [] {
         return drawSheet(5 * 32, 3 * 32, {0, 0, 32, 32, 0, 0, 5, 3}, [](int64_t r, int64_t c) {
           return c == 2 ? 0.0 : 0.7 + 0.1 * double(r % 2);
         });
       },
       Expect{32, 32, 0, 0, 0, 0, 5, 3}, true},
      {"an empty row of cells in the middle",
       [] {
         return drawSheet(4 * 32, 5 * 32, {0, 0, 32, 32, 0, 0, 4, 5}, [](int64_t r, int64_t c) {
           return r == 2 ? 0.0 : 0.9 - 0.1 * double(c % 3);
         });
       },
       Expect{32, 32, 0, 0, 0, 0, 4, 5}, true},
      {"sprites that touch their cells' sides, their middles visible across the sheet",
       [] {
         return drawSheet(6 * 20, 5 * 16, {0, 0, 20, 16, 0, 0, 6, 5},
                          [](int64_t, int64_t) { return 1.0; });
       },
       Expect{20, 16, 0, 0, 0, 0, 6, 5}, false, true},
      {"a border around the sheet",
       [] {
         return drawSheet(5 + 4 * 16 + 3 * 2 + 5, 3 + 3 * 16 + 2 * 2 + 3,
                          {5, 3, 16, 16, 2, 2, 4, 3},
                          [](int64_t r, int64_t c) { return (r * 4 + c) % 3 ? 1.0 : 0.8; });
       },
       Expect{16, 16, 5, 3, 2, 2, 4, 3}},
      {"a border, no gutter",
       [] {
         return drawSheet(7 + 6 * 16, 4 + 5 * 12, {7, 4, 16, 12, 0, 0, 6, 5}, kChecker);
       },
       Expect{16, 12, 7, 4, 0, 0, 6, 5}},
      {"grid lines drawn between the cells and around them",
       [] {
         return lined(
             drawSheet(1 + 4 * 17, 1 + 3 * 13, {1, 1, 16, 12, 1, 1, 4, 3}, kChecker),
             [](int64_t x) { return x % 17 == 0; }, [](int64_t y) { return y % 13 == 0; });
       },
       Expect{16, 12, 1, 1, 1, 1, 4, 3}},
      {"grid lines drawn only between the cells",
       [] {
         return lined(
             drawSheet(4 * 17 - 1, 3 * 13 - 1, {0, 0, 16, 12, 1, 1, 4, 3}, kChecker),
             [](int64_t x) { return x % 17 == 16; }, [](int64_t y) { return y % 13 == 12; });
       },
       Expect{16, 12, 0, 0, 1, 1, 4, 3}},
      {"spacing differing on the two axes",
       [] {
         return drawSheet(3 * 20 + 2 * 1, 5 * 12 + 4 * 6, {0, 0, 20, 12, 1, 6, 3, 5},
                          [](int64_t, int64_t) { return 1.0; });
       },
       Expect{20, 12, 0, 0, 1, 6, 3, 5}},
      {"a strip of 32767 × 1, a sprite of 3 every 8 pixels",
       [] {
         RgbaImage img = blankImage(32767, 1);
         for (int64_t x = 0; x + 3 <= 32767; x += 8) {
           for (int64_t i = 0; i < 3; ++i) setPixel(img, x + i, 0, 1, 2, 3, 255);
         }
         return img;
       },
       Expect{3, 1, 0, 0, 5, 0, 4096, 1}},
      {"a single sprite",
       [] {
         RgbaImage img = blankImage(40, 30);
         ellipse(img, {8, 6, 22, 16}, 1.0);
         return img;
       },
       Expect{40, 30, 0, 0, 0, 0, 1, 1}, true},
      {"sprites of mixed sizes",
       [] {
         RgbaImage img = blankImage(100, 60);
         int64_t y = 0;
         for (int64_t h : {16, 24, 12}) {
           int64_t x = 0;
           for (int64_t w : {20, 32, 24, 16}) {
             ellipse(img, {x, y, w, h}, 1.0);
             x += w + 2;
           }
           y += h + 2;
         }
         return img;
       },
       std::nullopt},
      {"two sprites side by side along a diagonal, their extents overlapping",
       [] {
         RgbaImage img = blankImage(40, 40);
         ellipse(img, {0, 0, 24, 24}, 1.0);
         ellipse(img, {18, 18, 22, 22}, 0.9);
         return img;
       },
       std::nullopt},
      {"an opaque background",
       [] {
         return backed(4 * 24, 3 * 24, {0, 0, 24, 24, 0, 0, 4, 3},
                       [](int64_t, int64_t) { return 255; });
       },
       std::nullopt},
      {"a background of alpha 40",
       [] {
         return backed(4 * 24, 3 * 24, {0, 0, 24, 24, 0, 0, 4, 3},
                       [](int64_t, int64_t) { return 40; });
       },
       std::nullopt},
      {"background noise of alpha 1 and 2",
       [] {
         return backed(4 * 24, 3 * 24, {0, 0, 24, 24, 0, 0, 4, 3},
                       [](int64_t x, int64_t y) { return uint8_t(1 + (x * 7 + y * 13) % 2); });
       },
       std::nullopt},
      {"fully transparent", [] { return blankImage(64, 48); }, std::nullopt},
  };
  return all;
}

TEST(GridGuessTest, SizeModeFindsTheGridTheSheetWasDrawnOn) {
  for (const Case& c : sizeCases()) {
    SCOPED_TRACE(c.what);
    const RgbaImage img = c.make();
    const GridSettings current{GridMode::Size, 9, 9, 7, 7, 1, 1, 1, 1};
    const auto guess = guessGrid(img, current);
    ASSERT_EQ(guess.ok(), c.expect.has_value()) << (guess ? "" : guess.error);
    if (!c.expect) {
      EXPECT_FALSE(guess.error.empty());
      continue;
    }
    const Expect& e = *c.expect;
    EXPECT_EQ(guess->mode, GridMode::Size);
    EXPECT_EQ(guess->cellW, e.cellW);
    EXPECT_EQ(guess->cellH, e.cellH);
    EXPECT_EQ(guess->offsetX, e.offsetX);
    EXPECT_EQ(guess->offsetY, e.offsetY);
    EXPECT_EQ(guess->spacingX, e.spacingX);
    EXPECT_EQ(guess->spacingY, e.spacingY);
    EXPECT_EQ(guess->cols, 7);  // the other mode's fields stay as given
    EXPECT_EQ(guess->rows, 7);
    const Grid g = computeGrid(img.width, img.height, *guess);
    EXPECT_EQ(g.cols, e.cols);
    EXPECT_EQ(g.rows, e.rows);
    // The second source of truth: the guess cuts no sprite and loses no sprite pixel, and where
    // whole tiles tried one by one fit, the guess is those tiles.
    if (img.width * img.height > 1 << 20) continue;
    const Sprites s = spritesOf(img);
    const Slicing cut = slice(img, s, *guess);
    if (!c.touching) {
      EXPECT_EQ(cut.cut, 0);
    }
    EXPECT_EQ(cut.lost, 0);
    if (c.tiles) {
      EXPECT_EQ(naiveTiles(img, s), std::make_pair(e.cellW, e.cellH));
    }
  }
}

// Rows × Cols: columns and rows, and the offset and spacing the lattice needs; cells that grow
// into the spacing take up a margin the count alone would spread over the cells.
struct CountCase {
  const char* what;
  std::function<RgbaImage()> make;
  std::optional<GridSettings> expect;  // cols, rows, offsets and spacings; nothing: no grid
};

GridSettings counted(int64_t cols, int64_t rows, int64_t ox, int64_t oy, int64_t sx, int64_t sy) {
  return {GridMode::Count, 9, 9, cols, rows, ox, oy, sx, sy};
}

TEST(GridGuessTest, CountModeFillsColumnsRowsOffsetAndSpacing) {
  const std::vector<CountCase> cases = {
      {"7 × 3 sprites of 10 × 37, spacing 2 across and 6 down",
       [] {
         return drawSheet(7 * 10 + 6 * 2, 3 * 37 + 2 * 6, {0, 0, 10, 37, 2, 6, 7, 3},
                          [](int64_t, int64_t) { return 1.0; });
       },
       counted(7, 3, 0, 0, 2, 6)},
      {"a border around the sheet, as wide at the far side",
       [] {
         return drawSheet(5 + 4 * 16 + 3 * 2 + 5, 3 + 3 * 16 + 2 * 2 + 3,
                          {5, 3, 16, 16, 2, 2, 4, 3}, [](int64_t, int64_t) { return 1.0; });
       },
       counted(4, 3, 5, 3, 0, 1)},
      {"sprites centred in their cells",
       [] {
         return drawSheet(192, 128, {0, 0, 32, 32, 0, 0, 6, 4},
                          [](int64_t, int64_t) { return 0.7; });
       },
       counted(6, 4, 0, 0, 0, 0)},
      {"grid lines drawn only between the cells",
       [] {
         return lined(
             drawSheet(4 * 17 - 1, 3 * 13 - 1, {0, 0, 16, 12, 1, 1, 4, 3}, kChecker),
             [](int64_t x) { return x % 17 == 16; }, [](int64_t y) { return y % 13 == 12; });
       },
       counted(4, 3, 0, 0, 1, 1)},
      {"an opaque background",
       [] {
         return backed(96, 72, {0, 0, 24, 24, 0, 0, 4, 3}, [](int64_t, int64_t) { return 255; });
       },
       std::nullopt},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.what);
    const RgbaImage img = c.make();
    const GridSettings current{GridMode::Count, 9, 9, 7, 7, 1, 1, 1, 1};
    const auto guess = guessGrid(img, current);
    ASSERT_EQ(guess.ok(), c.expect.has_value()) << (guess ? "" : guess.error);
    if (!c.expect) continue;
    EXPECT_EQ(guess->cols, c.expect->cols);
    EXPECT_EQ(guess->rows, c.expect->rows);
    EXPECT_EQ(guess->offsetX, c.expect->offsetX);
    EXPECT_EQ(guess->offsetY, c.expect->offsetY);
    EXPECT_EQ(guess->spacingX, c.expect->spacingX);
    EXPECT_EQ(guess->spacingY, c.expect->spacingY);
    EXPECT_EQ(guess->cellW, 9);  // the other mode's fields stay as given
    const Slicing cut = slice(img, spritesOf(img), *guess);
    EXPECT_EQ(cut.cut, 0);
    EXPECT_EQ(cut.lost, 0);
  }
}

// Random sheets of sprites in cells with gutters, offsets, empty cells and sprites that do not
// fill their cells: in both modes the guess cuts no sprite and leaves no sprite pixel out, by the
// naive reference; Rows × Cols may only say that it cannot give the margin.
TEST(GridGuessTest, RandomSheetsAreCutWhereNoSpriteIs) {
  std::mt19937 rng(34);
  const auto pick = [&rng](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  for (int sheet = 0; sheet < 60; ++sheet) {
    const Lattice l{pick(0, 4), pick(0, 4), pick(6, 30), pick(6, 30),
                    pick(0, 5), pick(0, 5), pick(2, 7),  pick(2, 7)};
    const int64_t emptyCol = pick(-1, l.cols - 1);
    const RgbaImage img =
        drawSheet(l.ox + l.cols * (l.cw + l.sx) - l.sx + pick(0, 4),
                  l.oy + l.rows * (l.ch + l.sy) - l.sy, l, [&](int64_t r, int64_t c) {
                    return c == emptyCol ? 0.0 : 0.55 + 0.05 * double((r * 7 + c) % 8);
                  });
    const Sprites s = spritesOf(img);
    for (const GridMode mode : {GridMode::Size, GridMode::Count}) {
      SCOPED_TRACE(::testing::Message()
                   << "sheet " << sheet << (mode == GridMode::Size ? " size" : " count"));
      const auto guess = guessGrid(img, GridSettings{mode});
      if (!guess) {
        EXPECT_EQ(mode, GridMode::Count);
        EXPECT_NE(guess.error.find("columns and rows cannot give"), std::string::npos)
            << guess.error;
        continue;
      }
      const Slicing cut = slice(img, s, *guess);
      EXPECT_EQ(cut.cut, 0);
      EXPECT_EQ(cut.lost, 0);
    }
  }
}

TEST(GridGuessTest, NoGuessSaysWhy) {
  const auto blank = guessGrid(blankImage(8, 8), GridSettings{});
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error, "the image is fully transparent");
  RgbaImage opaque = blankImage(8, 8);
  testing::fillPattern(opaque, {0, 0, 8, 8});
  const auto none = guessGrid(opaque, GridSettings{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error, "the sprites do not sit on a regular grid");
  // 96 × 48 cells from 1, 1 apart, on a 960-pixel side: 9 columns and 86 pixels over, which
  // columns and rows would spread over the cells.
  RgbaImage wide = lined(
      drawSheet(960, 99, {1, 1, 96, 48, 1, 1, 9, 2}, kChecker),
      [](int64_t x) { return x % 97 == 0 && x < 900; }, [](int64_t y) { return y % 49 == 0; });
  const auto count = guessGrid(wide, GridSettings{GridMode::Count});
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error,
            "the grid found leaves a margin that columns and rows cannot give; use the cell size");
  const auto size = guessGrid(wide, GridSettings{});
  ASSERT_TRUE(size.ok()) << size.error;
  EXPECT_EQ(size->cellW, 96);
  EXPECT_EQ(size->offsetX, 1);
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
