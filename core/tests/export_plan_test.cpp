/*
 * Checks what an export is going to write: the file list that planExport returns, when kept
 * layouts may be reused, and the path functions that name the files. The plan tests take their
 * layouts from packed and work out the expected files with sheetPngPath, atlasDocuments or
 * atlasFileNaming, or state them as literals. mayReuse is tested on plain values without a model.
 * The path tests run mostly through tables that give the expected result for Windows and for POSIX
 * separators side by side.
 */
#include "mirvane/export_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mirvane/atlas.h"
#include "mirvane/selection.h"
#include "model_fixtures.h"

namespace mirvane {
namespace {

using testing::blankImage;
using testing::fillPattern;

// Three 8 x 8 cells, two of them visible, laid out one sprite a sheet: two sheets.
struct Packed {
  SourceSheet model;
  std::vector<SheetLayout> sheets;
};

// A maxPerSheet of 0 sets no limit and gives one sheet; 1 gives two, since the third cell has no
// content and gets none. recompute has to run after setImage and before layoutSheets, and the
// tests hand the model's grid on to planExport.
Packed packed(int64_t maxPerSheet) {
  Packed p;
  RgbaImage img = blankImage(24, 8);
  fillPattern(img, {0, 0, 8, 8});
  fillPattern(img, {10, 1, 3, 5});
  setImage(p.model, std::move(img));
  GridSettings grid;
  grid.cellW = 8;
  grid.cellH = 8;
  EXPECT_TRUE(recompute(p.model, grid, true).ok());
  PackSettings pack;
  pack.maxPerSheet = maxPerSheet;
  auto sheets = layoutSheets(p.model, pack);
  EXPECT_TRUE(sheets.ok());
  p.sheets = std::move(*sheets);
  return p;
}

// The plan against the pieces it is made of: the sheets' PNG paths, then each format's
// documents as atlasDocuments writes them for those PNGs' names.
TEST(ExportPlanTest, SheetsThenEachFormatsDocuments) {
  for (int64_t perSheet : {0, 1}) {
    const Packed p = packed(perSheet);
    const int64_t n = static_cast<int64_t>(p.sheets.size());
    ASSERT_EQ(n, perSheet == 0 ? 1 : 2);
    // In kAtlasFormats JSON hash comes before Godot; here it is the other way round, so the test
    // shows that the plan keeps the order asked for.
    const std::vector<AtlasFormat> formats = {AtlasFormat::Godot, AtlasFormat::JsonHash,
                                              AtlasFormat::Spine};
    auto plan =
        planExport("/out/hero.sheet.png", p.sheets, *p.model.grid, formats, PathStyle::Posix);
    ASSERT_TRUE(plan.ok()) << plan.error;
    // Just the last extension is cut, so the dot in hero.sheet stays.
    EXPECT_EQ(plan->base, "/out/hero.sheet");

    std::vector<SheetEntry> entries;
    std::vector<std::pair<std::string, std::string>> expected;
    for (int64_t k = 0; k < n; ++k) {
      const SheetLayout& sh = p.sheets[static_cast<size_t>(k)];
      const std::string png = sheetPngPath("/out/hero.sheet", k + 1, n);
      entries.push_back({lastPathComponent(png, PathStyle::Posix), sh.width, sh.height, sh.frames});
      // The text of a sheet is a filler that is not compared; for sheets the loop below checks the
      // index instead.
      expected.emplace_back(png, "");
    }
    for (AtlasFormat f : formats) {
      auto docs = atlasDocuments(f, "/out/hero.sheet", entries, *p.model.grid, PathStyle::Posix);
      ASSERT_TRUE(docs.ok());
      for (const AtlasDocument& d : *docs) expected.emplace_back(d.path, d.text);
    }
    ASSERT_EQ(plan->files.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      const ExportFile& f = plan->files[i];
      EXPECT_EQ(f.path, expected[i].first);
      EXPECT_EQ(f.kind,
                i < static_cast<size_t>(n) ? ExportFile::Kind::Sheet : ExportFile::Kind::Document);
      if (f.kind == ExportFile::Kind::Sheet) {
        // Sheet indexes count from 0 and PNG names from 1: with two sheets, index 0 belongs to
        // hero.sheet_1.png.
        EXPECT_EQ(f.sheet, static_cast<int64_t>(i));
      } else {
        EXPECT_EQ(f.text, expected[i].second);
      }
    }
  }
}

// What atlasFileNaming says of each format is where atlasDocuments puts its documents, for one
// sheet and for several: the rule the command line checks its outputs by.
TEST(ExportPlanTest, FileNamingIsWhereTheDocumentsGo) {
  for (int64_t perSheet : {0, 1}) {
    const Packed p = packed(perSheet);
    const int64_t n = static_cast<int64_t>(p.sheets.size());
    for (AtlasFormat f : kAtlasFormats) {
      // Planning one format at a time keeps formats that share an extension from colliding.
      auto plan = planExport("C:\\art\\hero.png", p.sheets, *p.model.grid, {f}, PathStyle::Windows);
      ASSERT_TRUE(plan.ok()) << plan.error;
      const AtlasFileNaming naming = atlasFileNaming(f);
      std::vector<std::string> want;
      // numberedPath takes the total because a single sheet gets the plain name: for JSON hash,
      // hero.json for one sheet, but hero_1.json and hero_2.json for two. A format that is not per
      // sheet has one document at the base path, whatever the count.
      if (naming.perSheet) {
        for (int64_t k = 1; k <= n; ++k) {
          want.push_back(numberedPath("C:\\art\\hero", k, n, naming.extension));
        }
      } else {
        want.push_back("C:\\art\\hero" + std::string(naming.extension));
      }
      std::vector<std::string> got;
      for (const ExportFile& file : plan->files) {
        if (file.kind == ExportFile::Kind::Document) got.push_back(file.path);
      }
      EXPECT_EQ(got, want) << atlasFormatKey(f);
    }
  }
}

// Mirvane JSON and the Phaser multi-atlas both write the base path plus .json, so the plan as a
// whole fails and its error names that path. Godot's .tres file collides with neither.
TEST(ExportPlanTest, TwoFormatsWritingOneFileFail) {
  const Packed p = packed(0);
  auto plan = planExport("/o/x.png", p.sheets, *p.model.grid,
                         {AtlasFormat::Godot, AtlasFormat::MirvaneJson, AtlasFormat::PhaserMulti},
                         PathStyle::Posix);
  ASSERT_FALSE(plan.ok());
  EXPECT_NE(plan.error.find("/o/x.json"), std::string::npos) << plan.error;
}

// An empty list of layouts is no error: the document is still planned, and it is the sole file.
TEST(ExportPlanTest, NoSheetsNoPngs) {
  const Packed p = packed(0);
  auto plan =
      planExport("/o/x.png", {}, *p.model.grid, {AtlasFormat::MirvaneJson}, PathStyle::Posix);
  ASSERT_TRUE(plan.ok());
  ASSERT_EQ(plan->files.size(), 1u);
  EXPECT_EQ(plan->files[0].path, "/o/x.json");
}

TEST(ExportPlanTest, KeptLayoutsAreReusedOnlyWhileNothingChanged) {
  KeptExport kept;
  PackSettings settings;
  // A fresh KeptExport must be refused even for generation 0 and default settings, or an empty one
  // would pass for kept layouts.
  EXPECT_FALSE(mayReuse(kept, 0, settings)) << "nothing kept";
  kept.generation = 5;
  kept.settings = settings;
  EXPECT_TRUE(mayReuse(kept, 5, settings));
  EXPECT_FALSE(mayReuse(kept, 6, settings));
  // Each setting on its own makes the layouts stale.
  const std::vector<void (*)(PackSettings&)> changes = {
      [](PackSettings& s) { ++s.outCols; },
      [](PackSettings& s) { ++s.padding; },
      [](PackSettings& s) { ++s.margin; },
      [](PackSettings& s) { ++s.maxPerSheet; },
      [](PackSettings& s) { s.trim = !s.trim; },
      [](PackSettings& s) { s.pot = !s.pot; },
      [](PackSettings& s) { ++s.extrude; },
      [](PackSettings& s) { s.mergeDuplicates = !s.mergeDuplicates; },
      [](PackSettings& s) { s.layout = PackLayout::Tight; },
      [](PackSettings& s) { ++s.maxSize; },
  };
  // Each change goes into a fresh copy of the settings, so a field that mayReuse fails to compare
  // cannot hide behind another. A setting without an entry in changes is not covered, and an entry
  // has to leave a value that differs from the default.
  for (size_t i = 0; i < changes.size(); ++i) {
    PackSettings other = settings;
    changes[i](other);
    EXPECT_FALSE(mayReuse(kept, 5, other)) << "change " << i;
  }
}

// The extension runs from the last dot of the last path component; dots in folders stay. In
// C:\game.art\sheet the Windows rule sees the component sheet, which has no dot, while under POSIX
// the whole string is one component and is cut to C:\game. A name that is nothing but .png leaves
// the folder and its slash.
TEST(ExportPathsTest, BasePath) {
  // chosen path, base path with "\" as a separator too (Windows), base path with "/" alone
  const struct {
    const char* chosen;
    const char* windows;
    const char* posix;
  } cases[] = {
      {R"(C:\art\hero_packed.png)", R"(C:\art\hero_packed)", R"(C:\art\hero_packed)"},
      {R"(C:\art\sheet.jpg)", R"(C:\art\sheet)", R"(C:\art\sheet)"},
      {R"(C:\art\sheet)", R"(C:\art\sheet)", R"(C:\art\sheet)"},
      {R"(C:\game.art\sheet)", R"(C:\game.art\sheet)", R"(C:\game)"},
      {R"(/out/a\b.png)", R"(/out/a\b)", R"(/out/a\b)"},
      {R"(/out/a.b\c)", R"(/out/a.b\c)", R"(/out/a)"},
      {"/data/out/walk.cycle.png", "/data/out/walk.cycle", "/data/out/walk.cycle"},
      {"/data/game.art/sheet", "/data/game.art/sheet", "/data/game.art/sheet"},
      {"/data/out/.png", "/data/out/", "/data/out/"},
      {"/data/out/sheet.", "/data/out/sheet", "/data/out/sheet"},
      {"sheet.png", "sheet", "sheet"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(basePath(c.chosen, PathStyle::Windows), c.windows);
    EXPECT_EQ(basePath(c.chosen, PathStyle::Posix), c.posix);
    // Without a style argument the result must follow the platform's own rule, so the expected
    // column depends on the build.
    EXPECT_EQ(basePath(c.chosen), kNativePathStyle == PathStyle::Windows ? c.windows : c.posix);
  }
}

// Windows splits at both separators and POSIX at the slash alone, so /out/a\b.png ends in b.png or
// in a\b.png. Nothing follows the slash of dir/, so its last component is empty.
TEST(ExportPathsTest, LastPathComponent) {
  const struct {
    const char* path;
    const char* windows;
    const char* posix;
  } cases[] = {
      {"/data/out/walk.cycle.png", "walk.cycle.png", "walk.cycle.png"},
      {R"(/out/a\b.png)", "b.png", R"(a\b.png)"},
      {R"(C:\art\hero_packed_2.png)", "hero_packed_2.png", R"(C:\art\hero_packed_2.png)"},
      {R"(mixed\dir/file.png)", "file.png", "file.png"},
      {"plain.png", "plain.png", "plain.png"},
      {"dir/", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lastPathComponent(c.path, PathStyle::Windows), c.windows);
    EXPECT_EQ(lastPathComponent(c.path, PathStyle::Posix), c.posix);
    EXPECT_EQ(lastPathComponent(c.path),
              kNativePathStyle == PathStyle::Windows ? c.windows : c.posix);
  }
}

TEST(ExportPathsTest, FileNames) {
  const std::string win = basePath(R"(C:\art\hero_packed.png)", PathStyle::Windows);
  // A total of 1 leaves the number out, while a total of 3 numbers every sheet, the first
  // included.
  EXPECT_EQ(sheetPngPath(win, 1, 1), R"(C:\art\hero_packed.png)");
  EXPECT_EQ(metadataPath(win), R"(C:\art\hero_packed.json)");
  for (int64_t k = 1; k <= 3; ++k) {
    const std::string png = sheetPngPath(win, k, 3);
    EXPECT_EQ(png, R"(C:\art\hero_packed_)" + std::to_string(k) + ".png");
    EXPECT_EQ(lastPathComponent(png, PathStyle::Windows),
              "hero_packed_" + std::to_string(k) + ".png");
  }
  EXPECT_EQ(sheetPngPath("/o/s", 12, 12), "/o/s_12.png");

  const std::string unix = basePath("/data/out/walk.cycle.png", PathStyle::Posix);
  // Endings are added to the base path and replace nothing in it, so walk.cycle gives
  // walk.cycle.json and not walk.json.
  EXPECT_EQ(sheetPngPath(unix, 1, 1), "/data/out/walk.cycle.png");
  EXPECT_EQ(metadataPath(unix), "/data/out/walk.cycle.json");
}

// Names that Windows opens as a device, whatever the extension, case and trailing spaces, and
// names that only look like them.
TEST(ExportPathsTest, WindowsDeviceNames) {
  // The name counts up to its first dot or colon, without trailing blanks: "nul .png" gives nul
  // and prn.tar.gz gives prn. com and lpt need exactly one digit, so com0 matches and com10 does
  // not. C2 B9 and C2 B3 are the superscripts one and three in UTF-8 and count as digits; C2 B4 is
  // an accent and does not. A leading blank makes it another name.
  const std::pair<const char*, bool> cases[] = {
      {"nul.png", true},     {"NUL", true},        {"aux", true},
      {"Con.json", true},    {"prn.tar.gz", true}, {"nul .png", true},
      {"nul  ", true},       {"nul.", true},       {"com1.atlas", true},
      {"LPT9.tres", true},   {"com0", true},       {"COM\xC2\xB9.png", true},
      {"lpt\xC2\xB3", true}, {"conin$.png", true}, {"CONOUT$", true},
      {"nul:x", true},       {"nully.png", false}, {"anul.png", false},
      {"com10.png", false},  {"lpt.png", false},   {"com.png", false},
      {" nul.png", false},   {"nul_1.png", false}, {"hero.png", false},
      {"co.png", false},     {"", false},          {"COM\xC2\xB4", false},
  };
  for (const auto& [name, device] : cases) {
    // The quotes in the message make leading and trailing blanks of a failing name visible.
    EXPECT_EQ(isWindowsDeviceName(name), device) << '"' << name << '"';
  }
}

}  // namespace
}  // namespace mirvane
