// Detect and the sprite finder on real sheets from Debian's game-data packages, which
// scripts/fetch_game_data.sh unpacks under $MIRVANE_GAME_DATA when the tests run (nothing of them
// is committed). Each of Detect's rows holds the grid the game itself cuts the sheet by, and
// where the game says so.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mirvane/grid_guess.h"
#include "mirvane/pack.h"
#include "mirvane/png.h"
#include "mirvane/selection.h"
#include "mirvane/sprite_find.h"
#include "sprite_find_reference.h"

namespace mirvane {
namespace {

struct Axes {
  int64_t cellW, cellH, offsetX, offsetY, spacingX, spacingY;
};

struct Sheet {
  const char* package;
  const char* path;          // inside the package
  std::optional<Axes> grid;  // nothing: the game cuts the sheet by no regular grid
  const char* source;        // where the game's own data gives that grid
};

const std::vector<Sheet>& sheets() {
  static const std::vector<Sheet> all = {
      {"freeciv-data", "usr/share/games/freeciv/amplio2/terrain1.png", Axes{96, 48, 1, 1, 1, 1},
       "amplio2/terrain1.spec [grid_main]: x_top_left 1, dx 96, dy 48, pixel_border 1"},
      {"freeciv-data", "usr/share/games/freeciv/cimpletoon/orient_units.png",
       Axes{64, 48, 1, 1, 1, 1},
       "cimpletoon/orient_units.spec [grid_main]: x_top_left 1, dx 64, dy 48, pixel_border 1"},
      {"freeciv-data", "usr/share/games/freeciv/hex2t/grid.png", Axes{40, 72, 2, 2, 2, 2},
       "hex2t/grid.spec [grid_main]: x_top_left 2, dx 40, dy 72, pixel_border 2 (2-px lines)"},
      {"freeciv-data", "usr/share/games/freeciv/amplio2/upkeep.png", Axes{96, 19, 1, 1, 1, 1},
       "amplio2/upkeep.spec [grid_main]: x_top_left 1, dx 96, dy 19, pixel_border 1"},
      {"hedgewars-data", "usr/share/games/hedgewars/Data/Graphics/Case.png",
       Axes{48, 48, 0, 0, 0, 0},
       "the engine's sprite table (hedgewars/uVariables.pas, sprCase: 48 x 48), not packaged"},
      {"hedgewars-data", "usr/share/games/hedgewars/Data/Graphics/Dust.png",
       Axes{22, 22, 0, 0, 0, 0},
       "one column; the engine's sprite table (uVariables.pas, sprDust: 22 x 22), not packaged"},
      {"cataclysm-dda-data", "usr/share/games/cataclysm-dda/gfx/MshockXotto+/tiles.png",
       Axes{32, 32, 0, 0, 0, 0},
       "gfx/MshockXotto+/tile_config.json: tile_info width 32, height 32 (tiles that touch)"},
      {"cataclysm-dda-data", "usr/share/games/cataclysm-dda/gfx/MshockXotto+/large.png",
       Axes{64, 80, 0, 0, 0, 0}, "tile_config.json, large.png: sprite_width 64, sprite_height 80"},
      {"cataclysm-dda-data", "usr/share/games/cataclysm-dda/gfx/MshockXotto+/huge.png",
       Axes{128, 128, 0, 0, 0, 0},
       "one row of large frames; tile_config.json, huge.png: sprite_width 128, sprite_height 128"},
      {"cataclysm-dda-data", "usr/share/games/cataclysm-dda/gfx/MshockXotto+/small.png",
       Axes{20, 20, 0, 0, 0, 0}, "tile_config.json, small.png: sprite_width 20, sprite_height 20"},
      {"pingus-data", "usr/share/games/pingus/data/images/pingus/player0/angel.png",
       Axes{46, 30, 0, 0, 0, 0}, "one row; pingus/player0/angel.sprite: (array 4 1) (size 46 30)"},
      {"pingus-data", "usr/share/games/pingus/data/images/pingus/player0/bomber.png",
       Axes{32, 32, 0, 0, 0, 0},
       "pixel art; pingus/player0/bomber/left.sprite: (array 16 1) (size 32 32)"},
      {"pingus-data", "usr/share/games/pingus/data/images/traps/hammer.png",
       Axes{151, 181, 0, 0, 0, 0},
       "one row of large frames; traps/hammer.sprite: (array 13 1) (size 151 181)"},
      {"flare-game", "usr/share/games/flare/mods/fantasycore/images/enemies/wyvern_adult.png",
       std::nullopt,
       "animations/enemies/wyvern_adult.txt: each frame=... names its own box, of many sizes"},
  };
  return all;
}

std::optional<RgbaImage> readSheet(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto image = decodePng(bytes.data(), bytes.size());
  if (!image) return std::nullopt;
  return std::move(*image);
}

TEST(GridGuessRealSheets, DetectFindsTheGridTheGameUses) {
  const char* root = std::getenv("MIRVANE_GAME_DATA");
  if (root == nullptr) GTEST_SKIP() << "MIRVANE_GAME_DATA is not set: run the tests through ctest";
  std::set<std::string> missing;
  for (const Sheet& s : sheets()) {
    SCOPED_TRACE(std::string(s.package) + " " + s.path + " (" + s.source + ")");
    const std::filesystem::path pkg = std::filesystem::path(root) / s.package;
    if (!std::filesystem::exists(pkg / ".unpacked")) {
      missing.insert(s.package);
      continue;
    }
    const auto image = readSheet(pkg / s.path);
    ASSERT_TRUE(image.has_value()) << "the package no longer holds a PNG there";
    const auto size = guessGrid(*image, GridSettings{});
    ASSERT_EQ(size.ok(), s.grid.has_value()) << (size ? "" : size.error);
    const auto count = guessGrid(*image, GridSettings{GridMode::Count});
    if (!s.grid) {
      EXPECT_FALSE(count.ok());
      continue;
    }
    const Axes& e = *s.grid;
    EXPECT_EQ(size->cellW, e.cellW);
    EXPECT_EQ(size->cellH, e.cellH);
    EXPECT_EQ(size->offsetX, e.offsetX);
    EXPECT_EQ(size->offsetY, e.offsetY);
    EXPECT_EQ(size->spacingX, e.spacingX);
    EXPECT_EQ(size->spacingY, e.spacingY);
    // Rows × Cols gives the same cells, or says why it cannot.
    if (count) {
      const Grid a = computeGrid(image->width, image->height, *size);
      const Grid b = computeGrid(image->width, image->height, *count);
      EXPECT_EQ(b.usedCols, a.usedCols);
      EXPECT_EQ(b.usedRows, a.usedRows);
      EXPECT_EQ(cellRect(b, 0, 0).x, cellRect(a, 0, 0).x);
      EXPECT_EQ(b.cellW + b.spacingX, a.cellW + a.spacingX);
      EXPECT_EQ(b.cellH + b.spacingY, a.cellH + a.spacingY);
    }
  }
  if (!missing.empty()) {
    std::string names;
    for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
    GTEST_SKIP() << "could not fetch " << names << " (scripts/fetch_game_data.sh); their rows "
                 << "were left out";
  }
}

// One sheet of a fetched package, or nothing when the package could not be fetched.
std::optional<RgbaImage> gameSheet(const char* package, const char* path) {
  const char* root = std::getenv("MIRVANE_GAME_DATA");
  if (root == nullptr) return std::nullopt;
  const std::filesystem::path pkg = std::filesystem::path(root) / package;
  if (!std::filesystem::exists(pkg / ".unpacked")) return std::nullopt;
  auto image = readSheet(pkg / path);
  EXPECT_TRUE(image.has_value()) << package << " no longer holds a PNG at " << path;
  return image;
}

using testing::expectConsistentNames;
using testing::naiveSprites;
using testing::sorted;
using testing::sortedRects;

TEST(SpriteFindRealSheets, TeeworldsGame) {
  const auto img = gameSheet("teeworlds-data", "usr/share/games/teeworlds/data/game.png");
  if (!img) GTEST_SKIP() << "teeworlds-data could not be fetched (scripts/fetch_game_data.sh)";
  auto found = findSprites(*img, Visibility{}, {});
  ASSERT_TRUE(found.ok());
  // Weapons, pickups, particles and effects of every size in ragged rows: seven as a reader
  // sees them, the tall flags and effects each in one.
  EXPECT_EQ(found->cells.size(), 54u);
  EXPECT_EQ(found->rows, 7);
  EXPECT_EQ(found->cols, 18);
  expectConsistentNames(*found);
  const auto has = [&](const Cell& want) {
    return std::find(found->cells.begin(), found->cells.end(), want) != found->cells.end();
  };
  EXPECT_TRUE(has({0, 0, 0, 3, 3, 26, 26}));      // a piece of the cursor, top left
  EXPECT_TRUE(has({18, 1, 0, 64, 33, 160, 87}));  // the hammer, in the row of the shields
  // The cursor left of the pistol is four arms whose boxes overlap, none inside another.
  EXPECT_TRUE(has({36, 2, 0, 3, 152, 25, 16}));
  EXPECT_TRUE(has({37, 2, 1, 24, 131, 16, 25}));
  EXPECT_TRUE(has({40, 2, 4, 69, 134, 111, 56}));    // the pistol    // the pistol
  EXPECT_TRUE(has({93, 5, 3, 115, 327, 200, 52}));   // the katana, with the ninja's cursor
  EXPECT_TRUE(has({109, 6, 1, 72, 390, 206, 78}));   // the laser rifle
  EXPECT_TRUE(has({111, 6, 3, 397, 264, 93, 244}));  // the blue flag, where it overlaps most
  EXPECT_TRUE(has({112, 6, 4, 525, 264, 93, 244}));  // the red flag
  EXPECT_EQ(sortedRects(*found), sorted(naiveSprites(*img, Visibility{}, 2, 4)));
}

// The frames flare's animation file cuts a sheet by ("frame=index,direction,x,y,w,h,..."), once
// each, as boxes; nothing when the file is missing.
std::vector<Rect> flareFrames(const char* animation) {
  std::vector<Rect> frames;
  const char* root = std::getenv("MIRVANE_GAME_DATA");
  if (root == nullptr) return frames;
  std::ifstream in(std::filesystem::path(root) / "flare-game" /
                   "usr/share/games/flare/mods/fantasycore/animations" / animation);
  std::set<std::tuple<int64_t, int64_t, int64_t, int64_t>> seen;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("frame=", 0) != 0) continue;
    std::vector<int64_t> v;
    std::istringstream fields(line.substr(6));
    for (std::string f; std::getline(fields, f, ',');) v.push_back(std::stoll(f));
    if (v.size() != 8) continue;
    if (seen.insert({v[2], v[3], v[4], v[5]}).second) frames.push_back({v[2], v[3], v[4], v[5]});
  }
  return frames;
}

TEST(SpriteFindRealSheets, FlareAtlasesPackedEdgeToEdge) {
  // Flare packs its frames edge to edge: their pixels touch across the borders, so some sprites
  // straddle two frames and their boxes overlap the next ones. Those stay apart, and most
  // frames come out as the boxes flare's own animation file gives them, instead of one box
  // over the whole sheet.
  struct Case {
    const char* image;
    const char* animation;
    size_t frames, cells;
    int64_t exact;  // frames found as cells, box for box
  };
  for (const Case& c : {Case{"enemies/wyvern_adult.png", "enemies/wyvern_adult.txt", 384, 397, 255},
                        Case{"enemies/minotaur.png", "enemies/minotaur.txt", 512, 390, 318}}) {
    SCOPED_TRACE(c.image);
    const auto img = gameSheet(
        "flare-game",
        (std::string("usr/share/games/flare/mods/fantasycore/images/") + c.image).c_str());
    if (!img) GTEST_SKIP() << "flare-game could not be fetched (scripts/fetch_game_data.sh)";
    const std::vector<Rect> frames = flareFrames(c.animation);
    ASSERT_EQ(frames.size(), c.frames);
    auto found = findSprites(*img, Visibility{}, {0, 4});
    ASSERT_TRUE(found.ok());
    expectConsistentNames(*found);
    int64_t exact = 0;
    for (const Rect& f : frames) {
      exact += std::any_of(found->cells.begin(), found->cells.end(), [&](const Cell& cell) {
        return cell.x == f.x && cell.y == f.y && cell.w == f.w && cell.h == f.h;
      });
    }
    EXPECT_EQ(found->cells.size(), c.cells);
    EXPECT_EQ(exact, c.exact);
    EXPECT_EQ(sortedRects(*found), sorted(naiveSprites(*img, Visibility{}, 0, 4)));
  }
}

TEST(VisibilityRealSheets, HedgehogsFaintPixels) {
  auto img = gameSheet("hedgewars-data", "usr/share/games/hedgewars/Data/Graphics/Hedgehog.png");
  if (!img) GTEST_SKIP() << "hedgewars-data could not be fetched (scripts/fetch_game_data.sh)";
  // Cell r2_c7 of the 32 x 32 frames looks empty but holds two pixels, of alpha 1 and 16.
  constexpr int64_t kCell = 2 * 8 + 7;
  GridSettings grid;
  SourceSheet model;
  setImage(model, std::move(*img));
  PackSettings trim;
  trim.trim = true;
  for (const int64_t threshold : {0, 15, 16}) {
    SCOPED_TRACE("threshold " + std::to_string(threshold));
    grid.alphaThreshold = threshold;
    ASSERT_TRUE(recompute(model, grid, true).ok());
    EXPECT_EQ(isSelected(model, kCell), threshold < 16);
    const auto layouts = layoutSheets(model, trim);
    ASSERT_TRUE(layouts.ok());
    ASSERT_EQ(layouts->size(), 1u);
    const std::vector<Frame>& frames = (*layouts)[0].frames;
    const auto it = std::find_if(frames.begin(), frames.end(),
                                 [](const Frame& f) { return f.name == "r2_c7"; });
    if (threshold == 0) {
      ASSERT_NE(it, frames.end());
      EXPECT_EQ(it->source, (Rect{238, 64, 3, 1}));
    } else if (threshold == 15) {
      ASSERT_NE(it, frames.end());
      EXPECT_EQ(it->source, (Rect{240, 64, 1, 1}));
    } else {
      EXPECT_EQ(it, frames.end());
    }
  }
}

TEST(SpriteFindRealSheets, FlareHeadsAtGapTwo) {
  const auto img = gameSheet(
      "flare-game", "usr/share/games/flare/mods/fantasycore/images/avatar/male/head_bald.png");
  if (!img) GTEST_SKIP() << "flare-game could not be fetched (scripts/fetch_game_data.sh)";
  // Heads packed edge to edge with loose pixels between: no box grows over its neighbours.
  auto found = findSprites(*img, Visibility{}, {});
  ASSERT_TRUE(found.ok());
  int64_t largest = 0;
  for (const Cell& c : found->cells) largest = std::max(largest, c.w * c.h);
  EXPECT_EQ(found->cells.size(), 284u);
  EXPECT_EQ(largest, 4582);
}

}  // namespace
}  // namespace mirvane
