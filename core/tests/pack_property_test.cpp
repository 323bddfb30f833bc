// Random images, grids, selections and settings: the packed sheets must hold exactly the
// selected sprites, each in its own place, with nothing else on the sheet.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "mirvane/pack.h"
#include "model_fixtures.h"

namespace mirvane {
namespace {

// The layout rule written out plainly, for comparing sizes and positions.
struct NaiveLayout {
  // width and height include any rounding up to a power of two, and frames follow the order of the
  // input rectangles.
  int64_t width = 0, height = 0;
  std::vector<Rect> frames;
};

uint64_t naivePow2(int64_t n) {
  // The smallest power of two that is at least n: 32 stays 32, 33 becomes 64, and 1 or less gives
  // 1.
  uint64_t p = 1;
  while (static_cast<int64_t>(p) < n) p *= 2;
  return p;
}

// rects must not be empty, because with n = 0 the column count would be 0 and the division below
// would fail. The test asserts that a sheet has a frame before it calls this.
NaiveLayout naiveLayout(const std::vector<Rect>& rects, const PackSettings& s) {
  const int64_t n = static_cast<int64_t>(rects.size());
  // Columns are capped at the number of sprites, so two sprites with six columns allowed get no
  // padding for unused columns. Rows round up: five sprites in three columns give (5 + 2) / 3 = 2.
  const int64_t cols = std::min(s.outCols, n), rows = (n + cols - 1) / cols;
  std::vector<int64_t> colW(cols, 0), rowH(rows, 0);
  // Each column is as wide as its widest sprite and each row as tall as its tallest, so one large
  // sprite stretches only its own column and row.
  for (int64_t i = 0; i < n; ++i) {
    colW[i % cols] = std::max(colW[i % cols], rects[i].w);
    rowH[i / cols] = std::max(rowH[i / cols], rects[i].h);
  }
  NaiveLayout out;
  // The margin counts on both sides, the padding only between columns. Widths 10 and 6 with margin
  // 1 and padding 2 give 2 + 2 + 16 = 20, or 32 after rounding to a power of two.
  out.width = 2 * s.margin + s.padding * (cols - 1);
  for (int64_t w : colW) out.width += w;
  out.height = 2 * s.margin + s.padding * (rows - 1);
  for (int64_t h : rowH) out.height += h;
  // Rounding comes after the sums and does not enter the positions below, so the extra space ends
  // up on the right and at the bottom.
  if (s.pot) {
    out.width = static_cast<int64_t>(naivePow2(out.width));
    out.height = static_cast<int64_t>(naivePow2(out.height));
  }
  for (int64_t i = 0; i < n; ++i) {
    int64_t x = s.margin, y = s.margin;
    for (int64_t c = 0; c < i % cols; ++c) x += colW[c] + s.padding;
    for (int64_t r = 0; r < i / cols; ++r) y += rowH[r] + s.padding;
    out.frames.push_back({x, y, rects[i].w, rects[i].h});
  }
  return out;
}

TEST(PackPropertyTest, SheetsHoldExactlyTheSelectedSprites) {
  // A fixed seed makes each run draw the same sequence, so the iteration in a failure message can
  // be replayed.
  std::mt19937_64 rng(2024);
  auto pick = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  int64_t sheetsSeen = 0;
  for (int iter = 0; iter < 400; ++iter) {
    SCOPED_TRACE("iteration " + std::to_string(iter));
    const int64_t W = pick(1, 48), H = pick(1, 48);
    // The densities include 0.0, where every cell is transparent, and 1.0, where trimming finds
    // nothing to remove.
    const double density = std::vector<double>{0.0, 0.01, 0.05, 0.3, 1.0}[pick(0, 4)];
    SourceSheet m;
    setImage(m, testing::randomImage(rng, W, H, density));
    GridSettings g{pick(0, 1) ? GridMode::Size : GridMode::Count,
                   pick(1, 20),
                   pick(1, 20),
                   pick(1, 12),
                   pick(1, 12),
                   pick(0, 6),
                   pick(0, 6),
                   pick(0, 4),
                   pick(0, 4)};
    ASSERT_TRUE(recompute(m, g, pick(0, 1) == 1).ok());
    const std::vector<Cell> cells = gridCells(*m.grid);
    // Up to six selection changes in random order. Their outcome is not modelled here; the
    // expected list is read back through isSelected.
    for (int64_t k = pick(0, 6); k > 0; --k) {
      switch (pick(0, 3)) {
        case 0:
          selectAll(m);
          break;
        case 1:
          invertSelection(m);
          break;
        case 2:
          selectNone(m);
          break;
        default:
          // A grid can have no cells at all, and then there is no index to pick.
          if (!cells.empty()) {
            setCell(m, cells[pick(0, cells.size() - 1)].index, pick(0, 1) == 1);
          }
      }
    }
    const PackSettings s{pick(1, 6), pick(0, 3),      pick(0, 3),
                         pick(0, 4), pick(0, 1) == 1, pick(0, 1) == 1};

    // The expected sprites: selected cells in index order, trimmed against the naive box.
    std::vector<Cell> wanted;
    std::vector<Rect> wantedRects;
    for (const Cell& c : cells) {
      if (!isSelected(m, c.index)) continue;
      Rect r{c.x, c.y, c.w, c.h};
      if (s.trim) {
        auto box = testing::naiveBBox(m.image, r);
        // With trimming on, a fully transparent cell gives no sprite at all. With it off, the same
        // cell is packed at its full size.
        if (!box) continue;
        r = *box;
      }
      wanted.push_back(c);
      wantedRects.push_back(r);
    }

    auto sheets = buildSheets(m, s);
    ASSERT_TRUE(sheets.ok()) << sheets.error;
    // A maxPerSheet of 0 means no limit, so everything goes on one sheet. When nothing is wanted,
    // per may itself be 0, and the empty check on the next line avoids dividing by it. Seven
    // sprites at three per sheet give (7 + 2) / 3 = 3 sheets.
    const size_t per = s.maxPerSheet > 0 ? static_cast<size_t>(s.maxPerSheet) : wanted.size();
    ASSERT_EQ(sheets->size(), wanted.empty() ? 0 : (wanted.size() + per - 1) / per);

    // Runs on across sheets, so the first frame of the second sheet is compared with the sprite
    // after the last one of the first sheet.
    size_t next = 0;
    for (const Sheet& sheet : *sheets) {
      ++sheetsSeen;
      ASSERT_GE(sheet.frames.size(), 1u);
      ASSERT_LE(sheet.frames.size(), per);
      std::vector<Rect> chunk(wantedRects.begin() + next,
                              wantedRects.begin() + next + sheet.frames.size());
      const NaiveLayout layout = naiveLayout(chunk, s);
      EXPECT_EQ(sheet.width, std::max<int64_t>(1, layout.width));
      EXPECT_EQ(sheet.height, std::max<int64_t>(1, layout.height));
      ASSERT_EQ(sheet.canvas.width, sheet.width);
      ASSERT_EQ(sheet.canvas.height, sheet.height);

      std::vector<uint8_t> covered(sheet.width * sheet.height, 0);
      for (size_t i = 0; i < sheet.frames.size(); ++i, ++next) {
        const Frame& f = sheet.frames[i];
        const Cell& c = wanted[next];
        // Names come from the cell's row and column in the source grid, whatever its place on the
        // packed sheet.
        ASSERT_EQ(f.name, "r" + std::to_string(c.row) + "_c" + std::to_string(c.col));
        ASSERT_EQ(f.row, c.row);
        ASSERT_EQ(f.col, c.col);
        ASSERT_EQ(f.source, wantedRects[next]);
        ASSERT_EQ(f.frame, layout.frames[i]);
        // These bounds come before the pixel checks because those index the canvas and covered
        // with the frame's coordinates.
        ASSERT_GE(f.frame.x, 0);
        ASSERT_GE(f.frame.y, 0);
        ASSERT_LE(f.frame.x + f.frame.w, sheet.width);
        ASSERT_LE(f.frame.y + f.frame.h, sheet.height);
        for (int64_t y = 0; y < f.frame.h; ++y) {
          // Compared row by row, as the sheet and the source image have different widths. All four
          // bytes count, so colour under alpha 0 must be copied too.
          ASSERT_EQ(0, std::memcmp(sheet.canvas.at(f.frame.x, f.frame.y + y),
                                   m.image.at(f.source.x, f.source.y + y), f.frame.w * 4));
          for (int64_t x = 0; x < f.frame.w; ++x) {
            uint8_t& cov = covered[(f.frame.y + y) * sheet.width + f.frame.x + x];
            ASSERT_EQ(cov, 0) << "frames overlap at " << f.frame.x + x << "," << f.frame.y + y;
            cov = 1;
          }
        }
      }
      for (int64_t y = 0; y < sheet.height; ++y) {
        for (int64_t x = 0; x < sheet.width; ++x) {
          // What remains is margin, padding, the space beside smaller sprites and any power-of-two
          // filler. It must be zero in the colour channels as well as in alpha.
          if (covered[y * sheet.width + x]) continue;
          const uint8_t* p = sheet.canvas.at(x, y);
          ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0)
              << "stray pixel at " << x << "," << y;
        }
      }
    }
    // Together with the checks on each frame this shows that no wanted sprite was left out.
    ASSERT_EQ(next, wanted.size());
  }
  // An iteration with nothing to pack yields no sheets and passes trivially, so this guards
  // against most of them doing so.
  EXPECT_GT(sheetsSeen, 200);  // the random settings really exercise packing
}

}  // namespace
}  // namespace mirvane
