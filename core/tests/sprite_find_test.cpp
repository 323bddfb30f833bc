#include "mirvane/sprite_find.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "mirvane/native/run_threads.h"
#include "mirvane/png.h"
#include "model_fixtures.h"
#include "sprite_find_reference.h"

namespace mirvane {
namespace {

using testing::blankImage;
using testing::expectConsistentNames;
using testing::naiveSprites;
using testing::setPixel;
using testing::sorted;
using testing::sortedRects;

// Sheets drawn as text: '.' empty (alpha 0 over junk colour), '#' drawn, '+' faint (alpha 1).
// On a background, '.' is an opaque colour and the rule is keyed on the top-left pixel.
constexpr uint8_t kBackground[4] = {17, 34, 51, 255};

RgbaImage drawSheet(const std::vector<std::string>& art, bool onBackground) {
  const int64_t h = static_cast<int64_t>(art.size());
  const int64_t w = h == 0 ? 0 : static_cast<int64_t>(art[0].size());
  RgbaImage img = blankImage(w, h);
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      const char c = art[y][x];
      if (c == '#') setPixel(img, x, y, uint8_t(x * 9), uint8_t(y * 7), 200, 255);
      if (c == '+') setPixel(img, x, y, 255, 255, 255, 1);
      if (c == '.' && onBackground) {
        setPixel(img, x, y, kBackground[0], kBackground[1], kBackground[2], kBackground[3]);
      } else if (c == '.') {
        setPixel(img, x, y, uint8_t(x + y), 99, uint8_t(x), 0);
      }
    }
  }
  return img;
}

struct SheetCase {
  const char* name;
  std::vector<std::string> art;
  SpriteFindSettings settings;
  int alphaThreshold;
  std::vector<Cell> cells;  // index, row, col, x, y, w, h
  int64_t rows, cols;
};

const std::vector<SheetCase>& sheetCases() {
  static const std::vector<SheetCase> cases = {
      {"rows of varied size and place",
       {"..............",  //
        ".##...###.....",  //
        ".##...###..#..",  //
        "......###.....",  //
        "..............",  //
        "...####....##.",  //
        "...####....##.",  //
        "..............",  //
        ".#............"},
       {0, 1},
       0,
       {{0, 0, 0, 1, 1, 2, 2},
        {1, 0, 1, 6, 1, 3, 3},
        {2, 0, 2, 11, 2, 1, 1},
        {3, 1, 0, 3, 5, 4, 2},
        {4, 1, 1, 11, 5, 2, 2},
        {6, 2, 0, 1, 8, 1, 1}},
       3,
       3},
      {"a tall sprite joins one row and keeps the rows beside it apart",
       {"..........",  //
        ".##..#....",  //
        ".##..#....",  //
        ".....#....",  //
        ".##..#....",  //
        ".##..#...."},
       {0, 1},
       0,
       {{0, 0, 0, 1, 1, 2, 2}, {1, 0, 1, 5, 1, 1, 5}, {2, 1, 0, 1, 4, 2, 2}},
       2,
       2},
      {"small pieces below every row make rows of their own",
       {"............",  //
        ".##..##..##.",  //
        ".##..##..##.",  //
        ".##..##..##.",  //
        "............",  //
        ".#...#......",  //
        "............",  //
        "...#........"},
       {0, 1},
       0,
       {{0, 0, 0, 1, 1, 2, 3},
        {1, 0, 1, 5, 1, 2, 3},
        {2, 0, 2, 9, 1, 2, 3},
        {3, 1, 0, 1, 5, 1, 1},
        {4, 1, 1, 5, 5, 1, 1},
        {6, 2, 0, 3, 7, 1, 1}},
       3,
       3},
      {"pieces 1 and 2 px away, gap 2: one sprite",
       {"..........",  //
        ".##.#..#..",  //
        ".##......."},
       {2, 1},
       0,
       {{0, 0, 0, 1, 1, 7, 2}},
       1,
       1},
      {"pieces 1 and 2 px away, gap 1: the far one apart",
       {"..........",  //
        ".##.#..#..",  //
        ".##......."},
       {1, 1},
       0,
       {{0, 0, 0, 1, 1, 4, 2}, {1, 0, 1, 7, 1, 1, 1}},
       1,
       2},
      {"pieces 1 and 2 px away, gap 0: three sprites",
       {"..........",  //
        ".##.#..#..",  //
        ".##......."},
       {0, 1},
       0,
       {{0, 0, 0, 1, 1, 2, 2}, {1, 0, 1, 4, 1, 1, 1}, {2, 0, 2, 7, 1, 1, 1}},
       1,
       3},
      {"gaps along a column and a diagonal count, a knight's move never does",
       {"..............",  //
        ".#...#.....#..",  //
        "..............",  //
        ".#.....#....#.",  //
        ".............."},
       {1, 1},
       0,
       // (1,1)-(1,3) down a column and (5,1)-(7,3) down a diagonal, one empty pixel between;
       // (11,1) and (12,3) lie on no common line.
       {{0, 0, 0, 1, 1, 1, 3},
        {1, 0, 1, 5, 1, 3, 3},
        {2, 0, 2, 11, 1, 1, 1},
        {3, 0, 3, 12, 3, 1, 1}},
       1,
       4},
      {"boxes that overlap without touching are joined",
       {".........",  //
        ".#######.",  //
        ".#.......",  //
        ".#...##..",  //
        ".#...##..",  //
        ".#.......",  //
        ".........",  //
        "........#"},
       {0, 1},
       0,
       {{0, 0, 0, 1, 1, 7, 5}, {1, 1, 0, 8, 7, 1, 1}},
       2,
       1},
      {"boxes that overlap without one holding the other stay apart",
       {"........",  //
        ".####...",  //
        ".#....#.",  //
        "......#.",  //
        ".#....#.",  //
        "...####.",  //
        "........"},
       // The top-left piece's box and the bottom-right one's overlap, neither inside the other
       // and neither holding a pixel of the other; the lone pixel lies inside neither. Joining
       // them would grow a box that then overlaps more, as on atlases packed edge to edge.
       {0, 1},
       0,
       {{0, 0, 0, 1, 1, 4, 2}, {1, 0, 1, 3, 2, 4, 4}, {2, 1, 0, 1, 4, 1, 1}},
       2,
       2},
      {"sprites whose boxes each hold pixels of the other are joined",
       {"........",  //
        ".####...",  //
        ".#......",  //
        ".#.#....",  //
        ".#.#....",  //
        "...#....",  //
        "####....",  //
        "........"},
       // Neither touches the other, but each one's box would carry pixels of the other.
       {0, 1},
       0,
       {{0, 0, 0, 0, 1, 5, 6}},
       1,
       1},
      {"specks smaller than min size on both sides are left out",
       {"..........",  //
        ".#..###...",  //
        ".........#",  //
        "...#######",  //
        "..........",  //
        ".##.......",  //
        ".##......."},
       {0, 4},
       0,
       // The 1x1, 3x1 and 2x2 pieces are specks; the 7x2 run (4 px wide or more) stays.
       {{0, 0, 0, 3, 2, 7, 2}},
       1,
       1},
      {"one sprite touching the image's edges",
       {"...#",  //
        "####",  //
        "..##"},
       {2, 4},
       0,
       {{0, 0, 0, 0, 0, 4, 3}},
       1,
       1},
      {"faint pixels bridge sprites at threshold 0",
       {".......",  //
        ".##+##.",  //
        "......."},
       {0, 1},
       0,
       {{0, 0, 0, 1, 1, 5, 1}},
       1,
       1},
      {"faint pixels are empty at threshold 1",
       {".......",  //
        ".##+##.",  //
        "......."},
       {0, 1},
       1,
       {{0, 0, 0, 1, 1, 2, 1}, {1, 0, 1, 4, 1, 2, 1}},
       1,
       2},
      {"nothing visible",
       {".....",  //
        "....."},
       {2, 1},
       0,
       {},
       0,
       0},
  };
  return cases;
}

TEST(SpriteFindTest, SheetTable) {
  for (const SheetCase& c : sheetCases()) {
    for (const bool onBackground : {false, true}) {
      // The background takes the top-left colour, so sheets drawn there only run unkeyed.
      if (onBackground && c.art[0][0] != '.') continue;
      SCOPED_TRACE(std::string(c.name) + (onBackground ? ", on a background" : ""));
      const RgbaImage img = drawSheet(c.art, onBackground);
      auto found = findSprites(img, visibilityOf(img, onBackground, c.alphaThreshold), c.settings,
                               testing::lastFirst);
      ASSERT_TRUE(found.ok()) << found.error;
      EXPECT_EQ(found->cells, c.cells);
      EXPECT_EQ(found->rows, c.rows);
      EXPECT_EQ(found->cols, c.cols);
      expectConsistentNames(*found);
    }
  }
}

TEST(SpriteFindTest, EmptyImage) {
  auto found = findSprites(RgbaImage{}, Visibility{}, {});
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->cells.empty());
  EXPECT_EQ(found->rows, 0);
  EXPECT_EQ(found->cols, 0);
}

TEST(SpriteFindTest, HugeImagesWithOnePixel) {
  for (const auto& [w, h] : {std::pair<int64_t, int64_t>{kMaxImageSide, 3}, {3, kMaxImageSide}}) {
    RgbaImage img = blankImage(w, h);
    setPixel(img, w - 1, h - 1, 1, 2, 3, 4);
    auto found = findSprites(img, Visibility{}, {2, 1});
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->cells, (std::vector<Cell>{{0, 0, 0, w - 1, h - 1, 1, 1}}));
    // At the default min size it is a speck.
    EXPECT_TRUE(findSprites(img, Visibility{}, {})->cells.empty());
  }
}

TEST(SpriteFindTest, NoiseIsRefused) {
  // Every other pixel drawn: half a run per pixel, past the limit.
  const int64_t w = 4096, h = kMaxSpriteRuns / (w / 2) + 1;
  RgbaImage img = blankImage(w, h);
  for (int64_t x = 0; x < w; x += 2) img.row(0)[4 * x + 3] = 255;
  for (int64_t y = 1; y < h; ++y) std::copy_n(img.row(0), w * 4, img.row(y));
  auto found = findSprites(img, Visibility{}, {0, 1});
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.kind(), ErrorKind::tooLarge);
  EXPECT_NE(found.error.find("16777216"), std::string::npos) << found.error;
}

// Blobs, lines and dots of varied alpha on sheets up to 150 px wide (past two 64-pixel words),
// a background colour drawn around and into them, under every rule and a range of gaps.
TEST(SpriteFindTest, MatchesFloodFillOnRandomSheets) {
  std::mt19937_64 rng(33);
  const auto pick = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  for (int round = 0; round < 300; ++round) {
    const int64_t w = pick(1, round % 4 == 0 ? 150 : 40), h = pick(1, 40);
    const bool onBackground = round % 3 == 0;
    RgbaImage img = blankImage(w, h);
    if (onBackground) {
      for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) setPixel(img, x, y, 5, 6, 7, 255);
      }
    }
    for (int64_t n = pick(0, 12); n > 0; --n) {
      const int64_t x = pick(0, w - 1), y = pick(0, h - 1);
      const int64_t bw = pick(1, std::min<int64_t>(w - x, 12));
      const int64_t bh = pick(1, std::min<int64_t>(h - y, 12));
      const double density = std::uniform_real_distribution<double>(0.2, 1.0)(rng);
      for (int64_t yy = y; yy < y + bh; ++yy) {
        for (int64_t xx = x; xx < x + bw; ++xx) {
          if (std::bernoulli_distribution(density)(rng)) {
            const bool key = onBackground && pick(0, 9) == 0;
            setPixel(img, xx, yy, key ? 5 : 200, key ? 6 : 1, key ? 7 : 2,
                     key ? 255 : static_cast<uint8_t>(pick(1, 3) == 1 ? pick(1, 3) : 255));
          }
        }
      }
    }
    // Small gaps link pairs of rows, large ones go pixel by pixel along each line.
    constexpr int64_t kGaps[] = {0, 1, 2, 3, 9, 31, 32, 60};
    const int64_t gap = kGaps[pick(0, 7)], minSize = pick(1, 5);
    const Visibility rule = visibilityOf(img, onBackground, pick(0, 1) * pick(0, 3));
    SCOPED_TRACE("round " + std::to_string(round));
    auto found = findSprites(img, rule, {gap, minSize}, testing::lastFirst);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(sortedRects(*found), sorted(naiveSprites(img, rule, gap, minSize)));
    expectConsistentNames(*found);
  }
}

TEST(SpriteFindTest, SameCellsHoweverTheRowsAreSpread) {
  std::mt19937_64 rng(7);
  RgbaImage img = testing::randomImage(rng, 300, 700, 0.02);
  for (int64_t n = 0; n < 60; ++n) {
    const int64_t x = static_cast<int64_t>(rng() % 280), y = static_cast<int64_t>(rng() % 680);
    testing::fillPattern(
        img, {x, y, 1 + static_cast<int64_t>(rng() % 20), 1 + static_cast<int64_t>(rng() % 20)});
  }
  const auto inOrder = findSprites(img, Visibility{}, {1, 3});
  ASSERT_TRUE(inOrder.ok());
  for (const ParallelFor& parallel : {ParallelFor(testing::lastFirst), native::threadsFor(4)}) {
    const auto spread = findSprites(img, Visibility{}, {1, 3}, parallel);
    ASSERT_TRUE(spread.ok());
    EXPECT_EQ(spread->cells, inOrder->cells);
  }
}

}  // namespace
}  // namespace mirvane
