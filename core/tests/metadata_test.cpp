#include "mirvane/metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace mirvane {
namespace {

TEST(MetadataTest, SingleSpriteDocumentByteForByte) {
  const std::string expected = R"({
  "app": "Mirvane",
  "format": "RGBA8888",
  "sheets": [
    {
      "image": "hero_packed.png",
      "size": {
        "w": 32,
        "h": 32
      },
      "frames": {
        "r0_c0": {
          "frame": {
            "x": 0,
            "y": 0,
            "w": 32,
            "h": 32
          },
          "source": {
            "row": 0,
            "col": 0,
            "x": 0,
            "y": 0,
            "w": 32,
            "h": 32
          }
        }
      }
    }
  ]
})";
  SheetEntry e{"hero_packed.png", 32, 32, {Frame{"r0_c0", {0, 0, 32, 32}, 0, 0, {0, 0, 32, 32}}}};
  EXPECT_EQ(serializeMetadata({e}), expected);
}

TEST(MetadataTest, SeveralSheetsAndFrames) {
  std::vector<SheetEntry> sheets{
      {"a_1.png",
       64,
       64,
       {Frame{"r0_c0", {1, 1, 24, 30}, 0, 0, {4, 2, 24, 30}},
        Frame{"r0_c1", {27, 1, 20, 32}, 0, 1, {36, 0, 20, 32}}}},
      {"a_2.png", 16, 16, {Frame{"r12_c3", {1, 1, 10, 10}, 12, 3, {70, 34, 10, 10}}}}};
  const std::string doc = serializeMetadata(sheets);
  const std::string expected = R"({
  "app": "Mirvane",
  "format": "RGBA8888",
  "sheets": [
    {
      "image": "a_1.png",
      "size": {
        "w": 64,
        "h": 64
      },
      "frames": {
        "r0_c0": {
          "frame": {
            "x": 1,
            "y": 1,
            "w": 24,
            "h": 30
          },
          "source": {
            "row": 0,
            "col": 0,
            "x": 4,
            "y": 2,
            "w": 24,
            "h": 30
          }
        },
        "r0_c1": {
          "frame": {
            "x": 27,
            "y": 1,
            "w": 20,
            "h": 32
          },
          "source": {
            "row": 0,
            "col": 1,
            "x": 36,
            "y": 0,
            "w": 20,
            "h": 32
          }
        }
      }
    },
    {
      "image": "a_2.png",
      "size": {
        "w": 16,
        "h": 16
      },
      "frames": {
        "r12_c3": {
          "frame": {
            "x": 1,
            "y": 1,
            "w": 10,
            "h": 10
          },
          "source": {
            "row": 12,
            "col": 3,
            "x": 70,
            "y": 34,
            "w": 10,
            "h": 10
          }
        }
      }
    }
  ]
})";
  EXPECT_EQ(doc, expected);
}

TEST(MetadataTest, TextEscaping) {
  SheetEntry e{std::string("q\"b\\s/\x01\x1f\n\r\t\b\f\x7f") + "ü€.png",
               1,
               1,
               {Frame{"r0_c0", {0, 0, 1, 1}, 0, 0, {0, 0, 1, 1}}}};
  const std::string doc = serializeMetadata({e});
  EXPECT_NE(doc.find(R"("image": "q\"b\\s/\u0001\u001f\n\r\t\b\f)"
                     "\x7f"
                     "ü€.png\","),
            std::string::npos)
      << doc;
}

TEST(MetadataTest, NoSheetsGivesCompactArray) {
  EXPECT_EQ(serializeMetadata({}),
            "{\n  \"app\": \"Mirvane\",\n  \"format\": \"RGBA8888\",\n  \"sheets\": []\n}");
}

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
    EXPECT_EQ(basePath(c.chosen), kNativePathStyle == PathStyle::Windows ? c.windows : c.posix);
  }
}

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
  EXPECT_EQ(sheetPngPath(unix, 1, 1), "/data/out/walk.cycle.png");
  EXPECT_EQ(metadataPath(unix), "/data/out/walk.cycle.json");
}

}  // namespace
// Names that Windows opens as a device, whatever the extension, case and trailing spaces, and
// names that only look like them.
TEST(ExportPathsTest, WindowsDeviceNames) {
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
    EXPECT_EQ(isWindowsDeviceName(name), device) << '"' << name << '"';
  }
}

}  // namespace mirvane
