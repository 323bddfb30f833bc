#include "mirvane/sprite_find.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "mirvane/native/run_threads.h"
#include "mirvane/png.h"
#include "model_fixtures.h"

namespace mirvane {
namespace {

using testing::blankImage;
using testing::setPixel;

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

// Reading order holds together: indices ascend, rows count from 0 without gaps, each row's
// places count from 0, and index = row * cols + col.
void expectConsistentNames(const FoundSprites& found) {
  int64_t row = 0, col = 0, longest = 0;
  for (size_t i = 0; i < found.cells.size(); ++i) {
    const Cell& c = found.cells[i];
    if (i > 0 && c.row != row) {
      EXPECT_EQ(c.row, row + 1);
      row = c.row;
      col = 0;
    }
    EXPECT_EQ(c.col, col++);
    longest = std::max(longest, col);
    EXPECT_EQ(c.index, c.row * found.cols + c.col);
  }
  EXPECT_EQ(found.rows, found.cells.empty() ? 0 : row + 1);
  EXPECT_EQ(found.cols, longest);
}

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
      {"joined boxes that then overlap a third are joined too",
       {"........",  //
        ".####...",  //
        ".#....#.",  //
        "......#.",  //
        ".#....#.",  //
        "...####.",  //
        "........"},
       // The top-left piece's box and the bottom-right one's overlap; only their union holds
       // the lone pixel at (1,4).
       {0, 1},
       0,
       {{0, 0, 0, 1, 1, 6, 5}},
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

// The definition read literally: a flood fill over every pixel, linking each visible pixel to
// those within gap + 1 along a row, a column or a diagonal; then any two overlapping boxes
// joined, over and over until none overlap; then the specks left out.
std::vector<Rect> naiveSprites(const RgbaImage& img, const Visibility& rule, int64_t gap,
                               int64_t minSize) {
  const int64_t w = img.width, h = img.height;
  std::vector<int> seen(static_cast<size_t>(w * h), 0);
  struct B {
    int64_t x0, y0, x1, y1;
  };
  std::vector<B> boxes;
  for (int64_t start = 0; start < w * h; ++start) {
    if (seen[start] || !isVisible(rule, img.at(start % w, start / w))) continue;
    B box{w, h, -1, -1};
    std::vector<int64_t> stack{start};
    seen[start] = 1;
    while (!stack.empty()) {
      const int64_t p = stack.back();
      stack.pop_back();
      const int64_t x = p % w, y = p / w;
      box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1),
             std::max(box.y1, y + 1)};
      for (int64_t d = 1; d <= gap + 1; ++d) {
        for (int dx = -1; dx <= 1; ++dx) {
          for (int dy = -1; dy <= 1; ++dy) {
            const int64_t nx = x + dx * d, ny = y + dy * d;
            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            if (!seen[ny * w + nx] && isVisible(rule, img.at(nx, ny))) {
              seen[ny * w + nx] = 1;
              stack.push_back(ny * w + nx);
            }
          }
        }
      }
    }
    boxes.push_back(box);
  }
  for (bool again = true; again;) {
    again = false;
    for (size_t i = 0; i < boxes.size() && !again; ++i) {
      for (size_t j = i + 1; j < boxes.size() && !again; ++j) {
        B& a = boxes[i];
        const B& b = boxes[j];
        if (a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1) {
          a = {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
               std::max(a.y1, b.y1)};
          boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
          again = true;
        }
      }
    }
  }
  std::vector<Rect> out;
  for (const B& b : boxes) {
    if (b.x1 - b.x0 >= minSize || b.y1 - b.y0 >= minSize) {
      out.push_back({b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0});
    }
  }
  return out;
}

std::vector<Rect> sortedRects(const FoundSprites& found) {
  std::vector<Rect> out;
  for (const Cell& c : found.cells) out.push_back({c.x, c.y, c.w, c.h});
  std::sort(out.begin(), out.end(), [](const Rect& a, const Rect& b) {
    return std::tie(a.y, a.x, a.w, a.h) < std::tie(b.y, b.x, b.w, b.h);
  });
  return out;
}

std::vector<Rect> sorted(std::vector<Rect> rects) {
  std::sort(rects.begin(), rects.end(), [](const Rect& a, const Rect& b) {
    return std::tie(a.y, a.x, a.w, a.h) < std::tie(b.y, b.x, b.w, b.h);
  });
  return rects;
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

// One file out of a Debian package, downloaded (not installed) into a temporary folder that is
// removed afterwards; empty, with the reason in why, when the package cannot be had.
std::vector<uint8_t> debianFile(const std::string& package, const std::string& path,
                                std::string& why) {
  char dir[] = "/tmp/mirvane-deb-XXXXXX";
  if (!mkdtemp(dir)) {
    why = "no temporary folder";
    return {};
  }
  chmod(dir, 0755);  // apt downloads as its own user when it can
  const std::string d = dir;
  std::vector<uint8_t> bytes;
  if (std::system(
          ("cd " + d + " && apt-get download -q " + package + " >/dev/null 2>&1").c_str()) != 0) {
    why = "apt-get download " + package + " failed (no network or no such package)";
  } else if (std::system(("dpkg-deb --fsys-tarfile " + d + "/" + package + "_*.deb | tar -x -C " +
                          d + " ./" + path + " 2>/dev/null")
                             .c_str()) != 0) {
    why = package + " holds no " + path;
  } else {
    std::ifstream in(d + "/" + path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (bytes.empty()) why = "could not read " + path + " from " + package;
  }
  std::error_code ignored;
  std::filesystem::remove_all(d, ignored);
  return bytes;
}

TEST(SpriteFindTest, RealSheetTeeworldsGame) {
  std::string why;
  std::vector<uint8_t> file =
      debianFile("teeworlds-data", "usr/share/games/teeworlds/data/game.png", why);
  if (file.empty()) GTEST_SKIP() << "teeworlds-data's game.png: " << why;
  auto img = decodePng(file.data(), file.size());
  ASSERT_TRUE(img.ok()) << img.error;
  auto found = findSprites(*img, Visibility{}, {});
  ASSERT_TRUE(found.ok());
  // Weapons, pickups, particles and effects of every size in ragged rows: seven as a reader
  // sees them, the tall flags and effects each in one.
  EXPECT_EQ(found->cells.size(), 51u);
  EXPECT_EQ(found->rows, 7);
  EXPECT_EQ(found->cols, 18);
  expectConsistentNames(*found);
  const auto has = [&](const Cell& want) {
    return std::find(found->cells.begin(), found->cells.end(), want) != found->cells.end();
  };
  EXPECT_TRUE(has({0, 0, 0, 3, 3, 26, 26}));         // a piece of the cursor, top left
  EXPECT_TRUE(has({18, 1, 0, 64, 33, 160, 87}));     // the hammer, in the row of the shields
  EXPECT_TRUE(has({37, 2, 1, 69, 134, 111, 56}));    // the pistol
  EXPECT_TRUE(has({93, 5, 3, 115, 327, 200, 52}));   // the katana, with the ninja's cursor
  EXPECT_TRUE(has({109, 6, 1, 72, 390, 206, 78}));   // the laser rifle
  EXPECT_TRUE(has({111, 6, 3, 397, 264, 93, 244}));  // the blue flag, where it overlaps most
  EXPECT_TRUE(has({112, 6, 4, 525, 264, 93, 244}));  // the red flag
  EXPECT_EQ(sortedRects(*found), sorted(naiveSprites(*img, Visibility{}, 2, 4)));
}

TEST(SpriteFindTest, RealSheetFlareWyvern) {
  std::string why;
  std::vector<uint8_t> file = debianFile(
      "flare-game", "usr/share/games/flare/mods/fantasycore/images/enemies/wyvern_adult.png", why);
  if (file.empty()) GTEST_SKIP() << "flare-game's wyvern_adult.png: " << why;
  auto img = decodePng(file.data(), file.size());
  ASSERT_TRUE(img.ok()) << img.error;
  // Flare packs its frames edge to edge, so neighbouring frames' pixels touch and the boxes of
  // the pieces so joined overlap the next frames: the whole atlas is one sprite.
  auto found = findSprites(*img, Visibility{}, {0, 4});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->cells, (std::vector<Cell>{{0, 0, 0, 0, 0, img->width, img->height}}));
}

}  // namespace
}  // namespace mirvane
