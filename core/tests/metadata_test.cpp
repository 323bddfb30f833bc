/*
 * Checks serializeMetadata by comparing the JSON text it returns, character for character, with
 * text written out by hand. The tests build SheetEntry values directly, so neither an image nor
 * the packer takes part. Two tests pin the full document for one and for two sheets, one looks at
 * string escaping, and the last covers a document with no sheets.
 */
#include "mirvane/metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace mirvane {
namespace {

// Comparing the full text also pins what a JSON parser would overlook: key order, two-space
// indentation, and no newline after the last brace.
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
  // Sheets and frames must come out in vector order. The numbers in the frame and source boxes
  // differ, so swapping the two boxes would show.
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
  // An empty list stays on one line as [], unlike the filled arrays above.
  EXPECT_EQ(serializeMetadata({}),
            "{\n  \"app\": \"Mirvane\",\n  \"format\": \"RGBA8888\",\n  \"sheets\": []\n}");
}

}  // namespace
}  // namespace mirvane
