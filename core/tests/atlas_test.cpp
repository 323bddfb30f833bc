/*
 * Builds a tiny packed sheet set and checks the atlas documents made from it: their paths, exact
 * text, links, escaping and refusals. Except for the test of format keys, the tests start from
 * packedFixture, which takes an image through setImage, recompute and buildSheets and turns the
 * sheets into SheetEntry records. Those entries and the model's grid go to atlasDocuments, whose
 * result is tested with ok() before it is read. Every test builds its own Fixture, so a change to
 * the entries does not reach another test.
 */
#include "mirvane/atlas.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mirvane/metadata.h"
#include "mirvane/pack.h"
#include "mirvane/selection.h"
#include "model_fixtures.h"

namespace mirvane {
namespace {

using testing::blankImage;
using testing::fillPattern;

// Three 8 x 8 cells: r0_c0 opaque to its edges (its trimmed box is the cell), r0_c1 with
// content at (2, 1) 3 x 5 inside its cell (off-centre), r0_c2 empty (left out by trimming).
// Trimmed, one sprite per sheet, margin 1: two sheets.
struct Fixture {
  SourceSheet model;
  std::vector<SheetEntry> entries;
};

// The steps depend on each other: recompute divides the image that setImage stored, and
// buildSheets packs the model that results. A sheet is its sprite plus the margin on both sides: 8
// + 2 * 1 = 10 each way for r0_c0, and 3 + 2 by 5 + 2, so 5 x 7, for r0_c1.
Fixture packedFixture() {
  Fixture fx;
  RgbaImage img = blankImage(24, 8);
  fillPattern(img, {0, 0, 8, 8});
  // Cell r0_c1 starts at x = 8, so (2, 1) inside it is (10, 1) in the image. The gaps differ from
  // side to side, 2 left and 3 right, 1 above and 2 below, so measuring from the wrong side
  // changes the expected numbers.
  fillPattern(img, {10, 1, 3, 5});
  setImage(fx.model, std::move(img));
  GridSettings grid;
  grid.cellW = 8;
  grid.cellH = 8;
  EXPECT_TRUE(recompute(fx.model, grid, false).ok());
  PackSettings pack;
  pack.trim = true;
  pack.maxPerSheet = 1;
  pack.margin = 1;
  auto sheets = buildSheets(fx.model, pack);
  EXPECT_TRUE(sheets.ok());
  const int64_t n = static_cast<int64_t>(sheets->size());
  for (int64_t k = 0; k < n; ++k) {
    const Sheet& s = (*sheets)[static_cast<size_t>(k)];
    // Sheet numbers start at 1 while k starts at 0, and with n = 2 the names become hero_1.png and
    // hero_2.png. The entry holds the bare file name, which the documents print as the image.
    fx.entries.push_back(
        {lastPathComponent(sheetPngPath("out/hero", k + 1, n)), s.width, s.height, s.frames});
  }
  return fx;
}

struct Doc {
  std::string path;
  std::string text;
};

// The formats state r0_c1's trimming differently. The JSON ones give the content's place (2, 1)
// and the 8 x 8 source size. Godot's margin holds that place and the size left over, 8 - 3 = 5 and
// 8 - 5 = 3. Spine counts its vertical offset from the cell's bottom: 8 - 1 - 5 = 2.
struct FormatCase {
  AtlasFormat format;
  std::vector<Doc> docs;
};

// Each engine format's documents for the fixture, whole. What they mean to the engines that
// read them is checked by the engines' own parsers in web/tests/atlas-engines.test.mjs.
const std::vector<FormatCase> kCases = {
    {AtlasFormat::JsonHash,
     {{"out/hero_1.json", R"({
  "frames": {
    "r0_c0": {
      "frame": {
        "x": 1,
        "y": 1,
        "w": 8,
        "h": 8
      },
      "rotated": false,
      "trimmed": false,
      "spriteSourceSize": {
        "x": 0,
        "y": 0,
        "w": 8,
        "h": 8
      },
      "sourceSize": {
        "w": 8,
        "h": 8
      }
    }
  },
  "meta": {
    "app": "Mirvane",
    "version": "1.0",
    "image": "hero_1.png",
    "format": "RGBA8888",
    "size": {
      "w": 10,
      "h": 10
    },
    "scale": "1",
    "related_multi_packs": [
      "hero_2.json"
    ]
  }
})"},
      {"out/hero_2.json", R"({
  "frames": {
    "r0_c1": {
      "frame": {
        "x": 1,
        "y": 1,
        "w": 3,
        "h": 5
      },
      "rotated": false,
      "trimmed": true,
      "spriteSourceSize": {
        "x": 2,
        "y": 1,
        "w": 3,
        "h": 5
      },
      "sourceSize": {
        "w": 8,
        "h": 8
      }
    }
  },
  "meta": {
    "app": "Mirvane",
    "version": "1.0",
    "image": "hero_2.png",
    "format": "RGBA8888",
    "size": {
      "w": 5,
      "h": 7
    },
    "scale": "1"
  }
})"}}},
    {AtlasFormat::PhaserMulti, {{"out/hero.json", R"({
  "textures": [
    {
      "image": "hero_1.png",
      "format": "RGBA8888",
      "size": {
        "w": 10,
        "h": 10
      },
      "scale": 1,
      "frames": [
        {
          "filename": "r0_c0",
          "frame": {
            "x": 1,
            "y": 1,
            "w": 8,
            "h": 8
          },
          "rotated": false,
          "trimmed": false,
          "spriteSourceSize": {
            "x": 0,
            "y": 0,
            "w": 8,
            "h": 8
          },
          "sourceSize": {
            "w": 8,
            "h": 8
          }
        }
      ]
    },
    {
      "image": "hero_2.png",
      "format": "RGBA8888",
      "size": {
        "w": 5,
        "h": 7
      },
      "scale": 1,
      "frames": [
        {
          "filename": "r0_c1",
          "frame": {
            "x": 1,
            "y": 1,
            "w": 3,
            "h": 5
          },
          "rotated": false,
          "trimmed": true,
          "spriteSourceSize": {
            "x": 2,
            "y": 1,
            "w": 3,
            "h": 5
          },
          "sourceSize": {
            "w": 8,
            "h": 8
          }
        }
      ]
    }
  ],
  "meta": {
    "app": "Mirvane",
    "version": "1.0"
  }
})"}}},
    {AtlasFormat::Godot,
     {{"out/hero.tres", R"([gd_resource type="SpriteFrames" load_steps=5 format=3]

[ext_resource type="Texture2D" path="hero_1.png" id="sheet_1"]

[ext_resource type="Texture2D" path="hero_2.png" id="sheet_2"]

[sub_resource type="AtlasTexture" id="frame_r0_c0"]
atlas = ExtResource("sheet_1")
region = Rect2(1, 1, 8, 8)

[sub_resource type="AtlasTexture" id="frame_r0_c1"]
atlas = ExtResource("sheet_2")
region = Rect2(1, 1, 3, 5)
margin = Rect2(2, 1, 5, 3)

[resource]
animations = [{
"frames": [{
"duration": 1.0,
"texture": SubResource("frame_r0_c0")
}, {
"duration": 1.0,
"texture": SubResource("frame_r0_c1")
}],
"loop": true,
"name": &"default",
"speed": 5.0
}]
)"}}},
    {AtlasFormat::Spine, {{"out/hero.atlas", R"(hero_1.png
size: 10, 10
format: RGBA8888
filter: Nearest, Nearest
repeat: none
r0_c0
bounds: 1, 1, 8, 8

hero_2.png
size: 5, 7
format: RGBA8888
filter: Nearest, Nearest
repeat: none
r0_c1
bounds: 1, 1, 3, 5
offsets: 2, 2, 8, 8
)"}}},
};

// Texts are compared whole, so a change in indentation, key order or the final line break fails as
// well. Godot's load_steps=5 is the two textures, the two sub-resources and the resource itself.
TEST(AtlasTest, EveryFormatWritesItsDocumentsForTheFixture) {
  Fixture fx = packedFixture();
  ASSERT_EQ(fx.entries.size(), 2u);
  for (const FormatCase& c : kCases) {
    SCOPED_TRACE(std::string(atlasFormatKey(c.format)));
    auto docs = atlasDocuments(c.format, "out/hero", fx.entries, *fx.model.grid);
    ASSERT_TRUE(docs.ok()) << docs.error;
    ASSERT_EQ(docs->size(), c.docs.size());
    for (size_t i = 0; i < c.docs.size(); ++i) {
      EXPECT_EQ((*docs)[i].path, c.docs[i].path);
      EXPECT_EQ((*docs)[i].text, c.docs[i].text);
    }
  }
}

// Path and text are compared with metadataPath and serializeMetadata instead of literals, so this
// ties the two routes together and leaves the JSON's layout open.
TEST(AtlasTest, MirvaneJsonIsTheMetadataDocument) {
  Fixture fx = packedFixture();
  auto docs = atlasDocuments(AtlasFormat::MirvaneJson, "C:\\art\\hero", fx.entries, *fx.model.grid);
  ASSERT_TRUE(docs.ok());
  ASSERT_EQ(docs->size(), 1u);
  EXPECT_EQ((*docs)[0].path, metadataPath("C:\\art\\hero"));
  EXPECT_EQ((*docs)[0].text, serializeMetadata(fx.entries));
}

TEST(AtlasTest, OneSheetNeedsNoLinksAndNoNumber) {
  Fixture fx = packedFixture();
  fx.entries.resize(1);
  // The fixture numbered its images as two sheets, so the plain name has to be set by hand. The
  // document's own name follows from the base path and the number of entries.
  fx.entries[0].image = "hero.png";
  auto docs = atlasDocuments(AtlasFormat::JsonHash, "out/hero", fx.entries, *fx.model.grid);
  ASSERT_TRUE(docs.ok());
  ASSERT_EQ(docs->size(), 1u);
  EXPECT_EQ((*docs)[0].path, "out/hero.json");
  EXPECT_EQ((*docs)[0].text.find("related_multi_packs"), std::string::npos);
}

// The links between JSON hash documents are bare file names under either folder rule, also
// where the host's rule differs from the build's (the page on Windows).
TEST(AtlasTest, LinksAreBareNamesUnderEitherPathStyle) {
  Fixture fx = packedFixture();
  const std::pair<std::string, PathStyle> cases[] = {{"C:\\art\\hero", PathStyle::Windows},
                                                     {"/art/hero", PathStyle::Posix}};
  for (const auto& [base, style] : cases) {
    auto docs = atlasDocuments(AtlasFormat::JsonHash, base, fx.entries, *fx.model.grid, style);
    ASSERT_TRUE(docs.ok());
    ASSERT_EQ(docs->size(), 2u);
    // The match spans both brackets, so a folder before the name or a second link would fail it.
    EXPECT_NE((*docs)[0].text.find("\"related_multi_packs\": [\n      \"hero_2.json\"\n    ]"),
              std::string::npos)
        << base << "\n"
        << (*docs)[0].text;
    EXPECT_EQ((*docs)[1].text.find("related_multi_packs"), std::string::npos) << base;
  }
}

// Only the first document lists the others: every document but the first is as large at 256
// sheets as at 16, and the first grows by one line per sheet.
TEST(AtlasTest, JsonHashDocumentsGrowLinearlyWithTheSheets) {
  Fixture fx = packedFixture();
  // Returns the text length of every document for n sheets that share one frame and differ in
  // their image names. The fixed total of 100 gives sheet k the same name in both runs, so their
  // lengths can be compared.
  auto sizes = [&](size_t n) {
    std::vector<SheetEntry> sheets;
    for (size_t k = 0; k < n; ++k) {
      SheetEntry e = fx.entries[0];
      e.image = lastPathComponent(sheetPngPath("out/hero", static_cast<int64_t>(k + 1), 100));
      sheets.push_back(e);
    }
    auto docs = atlasDocuments(AtlasFormat::JsonHash, "out/hero", sheets, *fx.model.grid);
    EXPECT_TRUE(docs.ok());
    std::vector<size_t> out;
    for (const AtlasDocument& d : *docs) out.push_back(d.text.size());
    return out;
  };
  const std::vector<size_t> small = sizes(16);
  const std::vector<size_t> large = sizes(256);
  ASSERT_EQ(large.size(), 256u);
  // Starts at 1 because document 0 holds the links. small[1] belongs to sheet 2, with one digit in
  // its image name; the names up to hero_256.png have at most two digits more, hence the allowance
  // of 2.
  for (size_t k = 1; k < large.size(); ++k) {
    EXPECT_LE(large[k], small[1] + 2) << k;  // "hero_100.json" against "hero_10.json"
  }
  // The widest link line has 6 blanks, 15 characters of quoted name, a comma and a line break, 23
  // in all. The 240 added sheets may thus lengthen the first document by at most 240 * 23 = 5520
  // characters.
  const size_t line = std::string("      \"hero_100.json\",\n").size();
  EXPECT_LE(large[0], small[0] + (256 - 16) * line);
}

// The Spine atlas's page lines: what its readers would misread is refused with one message per
// reason, by atlasDocuments too; other formats take every name.
TEST(AtlasTest, SpinePageNamesTheReadersWouldMisreadAreRefused) {
  Fixture fx = packedFixture();
  struct Case {
    const char* base;
    PathStyle style;
    const char* error;  // empty: accepted
  };
  // C2 A0 is the no-break space in UTF-8 and EF BB BF the byte order mark; both count as a blank
  // at the start of a name, while a no-break space inside one is accepted. The path style decides
  // where the name starts: C:\art\a:b is refused for the colon in a:b, not for the drive's.
  const Case cases[] = {
      {"out/hero:idle", PathStyle::Posix, "of hero:idle.png: the name holds a colon"},
      {"out/ lead", PathStyle::Posix, "of  lead.png: the name begins with a blank"},
      {"out/\xC2\xA0lead", PathStyle::Posix, "of \xC2\xA0lead.png: the name begins with a blank"},
      {"out/\xEF\xBB\xBFlead", PathStyle::Posix, "the name begins with a blank"},
      {"out/a\nb", PathStyle::Posix, "of a\\x0Ab.png: the name holds a control character"},
      {"out/a\x7F", PathStyle::Posix, "of a\\x7F.png: the name holds a control character"},
      {"C:\\art\\ lead", PathStyle::Windows, "the name begins with a blank"},
      {"C:\\art\\a:b", PathStyle::Windows, "the name holds a colon"},
      {"out:1/lead ", PathStyle::Posix, ""},  // a folder's colon, a blank before ".png"
      {"out/hero idle", PathStyle::Posix, ""},
      {"out/h\xC2\xA0ro", PathStyle::Posix, ""},
  };
  for (const Case& c : cases) {
    // The check takes the base path without any sheets, so its message cites the unnumbered PNG,
    // such as hero:idle.png, though the fixture has two sheets. atlasDocuments must return the
    // very same message.
    const Status st = checkAtlasNames(AtlasFormat::Spine, c.base, c.style);
    auto docs = atlasDocuments(AtlasFormat::Spine, c.base, fx.entries, *fx.model.grid, c.style);
    if (*c.error == '\0') {
      EXPECT_TRUE(st.ok()) << c.base << ": " << st.error;
      EXPECT_TRUE(docs.ok()) << c.base;
      continue;
    }
    ASSERT_FALSE(st.ok()) << c.base;
    EXPECT_TRUE(st.error.starts_with("the libGDX / Spine atlas cannot name the sheets "));
    EXPECT_NE(st.error.find(c.error), std::string::npos) << st.error;
    ASSERT_FALSE(docs.ok()) << c.base;
    EXPECT_EQ(docs.error, st.error);
    for (AtlasFormat f : kAtlasFormats) {
      if (f != AtlasFormat::Spine) {
        EXPECT_TRUE(checkAtlasNames(f, c.base, c.style).ok());
      }
    }
  }
}

TEST(AtlasTest, NamesAreEscapedForEachFormat) {
  Fixture fx = packedFixture();
  // Once C++ has read the literal, the name is a "b" \c.png. Both formats must put a backslash
  // before each quote and double the backslash, as a bare quote would end the string early in the
  // written file.
  fx.entries[0].image = "a \"b\" \\c.png";
  auto hash = atlasDocuments(AtlasFormat::JsonHash, "x", fx.entries, *fx.model.grid);
  auto godot = atlasDocuments(AtlasFormat::Godot, "x", fx.entries, *fx.model.grid);
  ASSERT_TRUE(hash.ok() && godot.ok());
  EXPECT_NE((*hash)[0].text.find(R"("image": "a \"b\" \\c.png")"), std::string::npos);
  EXPECT_NE((*godot)[0].text.find(R"(path="a \"b\" \\c.png")"), std::string::npos);
}

// Frames that could not have come from the grid are refused, naming the frame, in every format.
TEST(AtlasTest, FramesThatDoNotFitTheirCellAreRefused) {
  struct Case {
    const char* what;
    Frame frame;
  };
  // The values are the name, the place on the sheet, the row, the column and the source rectangle.
  // The grid has row 0 and columns 0 to 2, and r0_c1 spans x from 8 to 16, so a source at 9 that
  // is 8 wide ends at 17, one past the edge.
  const Case cases[] = {
      {"row beyond the grid", Frame{"r1_c0", {0, 0, 8, 8}, 1, 0, {0, 8, 8, 8}}},
      {"column beyond the grid", Frame{"r0_c3", {0, 0, 8, 8}, 0, 3, {24, 0, 8, 8}}},
      {"source over the cell's edge", Frame{"r0_c1", {0, 0, 8, 8}, 0, 1, {9, 0, 8, 8}}},
      {"source in another cell", Frame{"r0_c1", {0, 0, 4, 4}, 0, 1, {0, 0, 4, 4}}},
      {"frame not the source's size", Frame{"r0_c1", {0, 0, 4, 5}, 0, 1, {8, 0, 4, 4}}},
      {"empty source", Frame{"r0_c1", {0, 0, 0, 0}, 0, 1, {8, 0, 0, 0}}},
  };
  Fixture fx = packedFixture();
  for (const Case& c : cases) {
    for (AtlasFormat format : kAtlasFormats) {
      SCOPED_TRACE(std::string(c.what) + " / " + std::string(atlasFormatKey(format)));
      // A fresh copy keeps bad frames from piling up over the cases. The frame goes last on the
      // second sheet, behind valid ones, so a check of the first sheet or first frame alone would
      // miss it.
      std::vector<SheetEntry> entries = fx.entries;
      entries[1].frames.push_back(c.frame);
      auto docs = atlasDocuments(format, "out/hero", entries, *fx.model.grid);
      ASSERT_FALSE(docs.ok());
      // The blank after the name keeps a longer one from matching, as r0_c1 would in r0_c10.
      EXPECT_NE(docs.error.find("frame " + c.frame.name + " "), std::string::npos) << docs.error;
    }
  }
}

TEST(AtlasTest, FormatKeysAndNames) {
  const std::pair<const char*, const char*> expected[] = {
      {"mirvane", "Mirvane JSON"},
      {"json-hash", "JSON hash (PixiJS, Phaser)"},
      {"phaser-multi", "Phaser multi-atlas"},
      {"godot", "Godot 4 SpriteFrames"},
      {"spine", "libGDX / Spine atlas"},
  };
  ASSERT_EQ(std::size(kAtlasFormats), std::size(expected));
  // Index i pairs kAtlasFormats with the table, so the order of the formats is fixed along with
  // their keys and names.
  for (size_t i = 0; i < std::size(expected); ++i) {
    const AtlasFormat f = kAtlasFormats[i];
    EXPECT_EQ(atlasFormatKey(f), expected[i].first);
    EXPECT_EQ(atlasFormatName(f), expected[i].second);
    EXPECT_EQ(atlasFormatFromKey(expected[i].first), f);
  }
  EXPECT_EQ(kAtlasFormats[0], AtlasFormat::MirvaneJson);
  // The lookup takes keys alone; a display name gives no format.
  EXPECT_FALSE(atlasFormatFromKey("Mirvane JSON").has_value());
  EXPECT_FALSE(atlasFormatFromKey("").has_value());
}

}  // namespace
}  // namespace mirvane
