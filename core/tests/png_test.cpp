#include "mirvane/png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../src/pack_internal.h"
#include "../src/png/internal.h"
#include "libpng_writer.h"
#include "mirvane/native/run_threads.h"
#include "mirvane/pack.h"
#include "model_fixtures.h"

namespace mirvane {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- Fixtures written by libpng, an encoder independent of ours ----

struct PngFixture {
  uint32_t width = 1;
  uint32_t height = 1;
  int colorType = PNG_COLOR_TYPE_RGBA;
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<uint16_t> samples;      // width * height * channels, each below 2^bitDepth
  std::vector<png_color> palette;     // PLTE
  std::vector<uint8_t> paletteAlpha;  // tRNS for palette images
  bool hasTrnsColor = false;          // tRNS for grey and RGB images
  png_color_16 trnsColor{};
};

using test::channelsOf;

// Packs the samples into PNG rows: low depths MSB first, 16-bit big-endian.
std::vector<Bytes> packRows(const PngFixture& s) {
  const int channels = channelsOf(s.colorType);
  const size_t perRow = size_t{s.width} * channels;
  const size_t rowBytes = (perRow * s.bitDepth + 7) / 8;
  std::vector<Bytes> rows(s.height, Bytes(rowBytes, 0));
  for (uint32_t y = 0; y < s.height; ++y) {
    for (size_t i = 0; i < perRow; ++i) {
      const uint16_t v = s.samples[y * perRow + i];
      if (s.bitDepth == 16) {
        rows[y][2 * i] = static_cast<uint8_t>(v >> 8);
        rows[y][2 * i + 1] = static_cast<uint8_t>(v);
      } else if (s.bitDepth == 8) {
        rows[y][i] = static_cast<uint8_t>(v);
      } else {
        const size_t bit = i * s.bitDepth;
        const int shift = 8 - s.bitDepth - static_cast<int>(bit % 8);
        rows[y][bit / 8] |= static_cast<uint8_t>(v << shift);
      }
    }
  }
  return rows;
}

Bytes writeWithLibpng(const PngFixture& s) {
  const std::vector<Bytes> rows = packRows(s);
  test::LibpngImage image;
  image.width = s.width;
  image.height = s.height;
  image.colorType = s.colorType;
  image.bitDepth = s.bitDepth;
  image.interlaced = s.interlaced;
  for (const Bytes& r : rows) image.rows.push_back(r.data());
  image.palette = s.palette;
  image.paletteAlpha = s.paletteAlpha;
  if (s.hasTrnsColor) image.trnsColor = &s.trnsColor;
  Bytes out = test::writeWithLibpng(image);
  if (out.empty()) ADD_FAILURE() << "libpng could not write the fixture";
  return out;
}

// Reads any PNG into 8-bit RGBA with libpng's simplified API, the second decoder.
bool readWithLibpng(const ByteBuffer& file, int64_t* w, int64_t* h, Bytes* rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.begin(), static_cast<size_t>(file.size))) {
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  rgba->assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr)) return false;
  *w = image.width;
  *h = image.height;
  return true;
}

// ---- The expected pixels, from the format's rules ----

uint8_t to8(uint16_t v, int depth) {
  if (depth == 16) return static_cast<uint8_t>(v >> 8);  // keep the high byte
  return static_cast<uint8_t>(v * 255 / ((1 << depth) - 1));
}

Bytes expectedRgba(const PngFixture& s) {
  const int ch = channelsOf(s.colorType);
  const size_t n = size_t{s.width} * s.height;
  Bytes out(n * 4);
  for (size_t p = 0; p < n; ++p) {
    const uint16_t* v = &s.samples[p * ch];
    uint8_t* o = &out[p * 4];
    switch (s.colorType) {
      case PNG_COLOR_TYPE_GRAY: {
        o[0] = o[1] = o[2] = to8(v[0], s.bitDepth);
        o[3] = s.hasTrnsColor && v[0] == s.trnsColor.gray ? 0 : 255;
        break;
      }
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        o[0] = o[1] = o[2] = to8(v[0], s.bitDepth);
        o[3] = to8(v[1], s.bitDepth);
        break;
      case PNG_COLOR_TYPE_RGB: {
        for (int c = 0; c < 3; ++c) o[c] = to8(v[c], s.bitDepth);
        const bool key = s.hasTrnsColor && v[0] == s.trnsColor.red && v[1] == s.trnsColor.green &&
                         v[2] == s.trnsColor.blue;
        o[3] = key ? 0 : 255;
        break;
      }
      case PNG_COLOR_TYPE_PALETTE: {
        const png_color& c = s.palette[v[0]];
        o[0] = c.red;
        o[1] = c.green;
        o[2] = c.blue;
        o[3] = v[0] < s.paletteAlpha.size() ? s.paletteAlpha[v[0]] : 255;
        break;
      }
      default:
        for (int c = 0; c < 4; ++c) o[c] = to8(v[c], s.bitDepth);
    }
  }
  return out;
}

Bytes pixelsOf(const RgbaImage& img) {
  return Bytes(img.pixels.begin(), img.pixels.begin() + img.pixels.size);
}

// The fast decoding path and spng alone give the same pixels or the same error text.
void expectSameAsReference(const Bytes& file, const PngDecodeLimits& limits = {});

RgbaImage imageOf(int64_t w, int64_t h, const Bytes& rgba) {
  auto img = imageFromRgba(rgba.data(), w, h);
  EXPECT_TRUE(img.ok()) << img.error;
  return std::move(*img);
}

// ---- Decoding each kind of PNG ----

struct KindCase {
  const char* name;
  int colorType;
  int bitDepth;
  bool interlaced;
  bool trns;
};

TEST(PngDecode, EveryColourTypeAndDepthGivesTheStoredValues) {
  const KindCase cases[] = {
      {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false, false},
      {"grey 2", PNG_COLOR_TYPE_GRAY, 2, false, false},
      {"grey 4", PNG_COLOR_TYPE_GRAY, 4, false, false},
      {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false, false},
      {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false, false},
      {"grey 8 tRNS", PNG_COLOR_TYPE_GRAY, 8, false, true},
      {"grey 2 tRNS", PNG_COLOR_TYPE_GRAY, 2, false, true},
      {"grey+alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
      {"grey+alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
      {"RGB 8", PNG_COLOR_TYPE_RGB, 8, false, false},
      {"RGB 8 tRNS", PNG_COLOR_TYPE_RGB, 8, false, true},
      {"RGB 16", PNG_COLOR_TYPE_RGB, 16, false, false},
      {"RGB 16 tRNS", PNG_COLOR_TYPE_RGB, 16, false, true},
      {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false, true},
      {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, false, true},
      {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, false, false},
      {"palette 8 tRNS", PNG_COLOR_TYPE_PALETTE, 8, false, true},
      {"RGBA 8", PNG_COLOR_TYPE_RGBA, 8, false, false},
      {"RGBA 16", PNG_COLOR_TYPE_RGBA, 16, false, false},
      {"RGBA 8 interlaced", PNG_COLOR_TYPE_RGBA, 8, true, false},
      {"grey 1 interlaced", PNG_COLOR_TYPE_GRAY, 1, true, false},
      {"palette 4 tRNS interlaced", PNG_COLOR_TYPE_PALETTE, 4, true, true},
      {"RGB 16 tRNS interlaced", PNG_COLOR_TYPE_RGB, 16, true, true},
  };
  std::mt19937 rng(7);
  for (const KindCase& k : cases) {
    SCOPED_TRACE(k.name);
    PngFixture s;
    // Odd sizes so that Adam7 passes and sub-byte rows end mid-byte.
    s.width = 13;
    s.height = 11;
    s.colorType = k.colorType;
    s.bitDepth = k.bitDepth;
    s.interlaced = k.interlaced;
    const int ch = channelsOf(k.colorType);
    const uint32_t maxValue = (1u << k.bitDepth) - 1;  // also the last palette index
    s.samples.resize(size_t{s.width} * s.height * ch);
    for (auto& v : s.samples) v = static_cast<uint16_t>(rng() % (maxValue + 1));
    if (k.bitDepth == 16) {
      // A low byte of 0xff tells "keep the high byte" from rounding to nearest.
      for (size_t i = 0; i < s.samples.size(); i += 3) s.samples[i] = 0x12ff;
    }
    if (k.colorType == PNG_COLOR_TYPE_PALETTE) {
      for (uint32_t i = 0; i <= maxValue; ++i) {
        s.palette.push_back({static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                             static_cast<uint8_t>(rng())});
      }
      // Alpha for only some entries: the rest are opaque, one is transparent with colour.
      if (k.trns) s.paletteAlpha = {0, 128};
    } else if (k.trns) {
      s.hasTrnsColor = true;
      // Key on the first pixel's colour so that the key is sure to occur.
      s.trnsColor.gray = s.samples[0];
      s.trnsColor.red = s.samples[0];
      if (ch >= 3) {
        s.trnsColor.green = s.samples[1];
        s.trnsColor.blue = s.samples[2];
      }
    }
    Bytes file = writeWithLibpng(s);
    ASSERT_FALSE(file.empty());
    auto img = decodePng(file.data(), file.size());
    ASSERT_TRUE(img.ok()) << img.error;
    EXPECT_EQ(img->width, s.width);
    EXPECT_EQ(img->height, s.height);
    EXPECT_EQ(pixelsOf(*img), expectedRgba(s));
    expectSameAsReference(file);
  }
}

TEST(PngDecode, SixteenBitTrnsKeyMatchesOnAllSixteenBits) {
  // Two greys with the same high byte: only the one equal to the key turns transparent.
  PngFixture s;
  s.width = 2;
  s.colorType = PNG_COLOR_TYPE_GRAY;
  s.bitDepth = 16;
  s.samples = {0x4000, 0x4001};
  s.hasTrnsColor = true;
  s.trnsColor.gray = 0x4001;
  Bytes file = writeWithLibpng(s);
  auto img = decodePng(file.data(), file.size());
  ASSERT_TRUE(img.ok()) << img.error;
  EXPECT_EQ(pixelsOf(*img), (Bytes{0x40, 0x40, 0x40, 255, 0x40, 0x40, 0x40, 0}));
}

TEST(PngDecode, GammaAndSignificantBitsLeaveValuesAlone) {
  PngFixture s;
  s.width = 4;
  s.colorType = PNG_COLOR_TYPE_RGB;
  s.samples = {10, 20, 30, 100, 110, 120, 200, 210, 220, 255, 0, 128};
  const std::vector<Bytes> rows = packRows(s);
  test::LibpngImage image;
  image.width = s.width;
  image.colorType = PNG_COLOR_TYPE_RGB;
  image.rows = {rows[0].data()};
  image.beforeInfo = [](png_structp png, png_infop info) {
    png_set_gAMA(png, info, 1.0);  // linear: a converting decoder would change every value
    png_color_8 sig{5, 5, 5, 0, 0};
    png_set_sBIT(png, info, &sig);
  };
  Bytes file = test::writeWithLibpng(image);
  ASSERT_FALSE(file.empty()) << "libpng failed";
  auto img = decodePng(file.data(), file.size());
  ASSERT_TRUE(img.ok()) << img.error;
  EXPECT_EQ(pixelsOf(*img), expectedRgba(s));
}

// ---- Round trips through our encoder ----

enum class Fill { kTranslucent, kInvisibleColour, kRandom, kSheet };

Bytes makePixels(int64_t w, int64_t h, Fill fill, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes px(static_cast<size_t>(w * h * 4));
  for (int64_t i = 0; i < w * h; ++i) {
    uint8_t* p = &px[static_cast<size_t>(i * 4)];
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(rng());
    switch (fill) {
      case Fill::kTranslucent:
        p[3] = static_cast<uint8_t>(1 + i % 254);  // every alpha from 1 to 254, colour kept
        break;
      case Fill::kInvisibleColour:
        p[3] = 0;
        break;
      case Fill::kRandom:
        p[3] = static_cast<uint8_t>(rng());
        break;
      case Fill::kSheet: {
        // Cells of 16 × 16: some empty, some opaque blobs with soft, coloured edges.
        const int64_t x = i % w, y = i / w;
        const int64_t cx = x % 16 - 8, cy = y % 16 - 8;
        const int64_t d = cx * cx + cy * cy;
        const bool emptyCell = ((x / 16) * 7 + (y / 16) * 3) % 5 == 0;
        p[3] = emptyCell ? 0 : d < 30 ? 255 : d < 50 ? static_cast<uint8_t>(rng() % 255) : 0;
        break;
      }
    }
  }
  return px;
}

struct RoundTripCase {
  const char* name;
  int64_t w, h;
  Fill fill;
};

// The file must give back px through libpng, libspng alone and our decoder.
void expectEveryDecoderReads(ByteBuffer& file, const RoundTripCase& c, const Bytes& px) {
  int64_t w = 0, h = 0;
  Bytes viaLibpng;
  ASSERT_TRUE(readWithLibpng(file, &w, &h, &viaLibpng));
  EXPECT_EQ(w, c.w);
  EXPECT_EQ(h, c.h);
  EXPECT_TRUE(viaLibpng == px);
  auto viaSpng = png_detail::decodePngReference(file.begin(), static_cast<size_t>(file.size));
  ASSERT_TRUE(viaSpng.ok()) << viaSpng.error;
  EXPECT_TRUE(pixelsOf(*viaSpng) == px);
  auto back = decodePng(file.begin(), static_cast<size_t>(file.size));
  ASSERT_TRUE(back.ok()) << back.error;
  EXPECT_EQ(back->width, c.w);
  EXPECT_EQ(back->height, c.h);
  EXPECT_TRUE(pixelsOf(*back) == px);
}

TEST(PngRoundTrip, EveryPixelAndAlphaSurvives) {
  const RoundTripCase cases[] = {
      {"translucent with colour", 37, 29, Fill::kTranslucent},
      {"alpha 0 with colour", 23, 17, Fill::kInvisibleColour},
      {"1 x 1", 1, 1, Fill::kRandom},
      {"30000 x 1", 30000, 1, Fill::kRandom},
      {"1 x 30000", 1, 30000, Fill::kTranslucent},
      {"random sheet", 311, 203, Fill::kRandom},
      {"sprite-like sheet", 256, 192, Fill::kSheet},
      // Incompressible: one image data chunk larger than any cap on other chunks.
      {"random 2100 x 2100", 2100, 2100, Fill::kRandom},
  };
  uint32_t seed = 1;
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes px = makePixels(c.w, c.h, c.fill, seed++);
    const RgbaImage img = imageOf(c.w, c.h, px);
    auto file = encodePng(img);
    ASSERT_TRUE(file.ok()) << file.error;
    expectEveryDecoderReads(*file, c, px);
  }
}

TEST(PngRoundTrip, EveryWayOfCompressingGivesBackThePixels) {
  // Each way encodePng may take, on flat, noisy and translucent art. Rows are compressed in
  // pieces of 128 KiB (LZ) or 256 KiB (runs) joined into one stream: the sizes put joins mid-image,
  // leave a short last piece, give one piece only, or one row per piece (rows longer than a
  // piece). libspng alone and libpng read every file.
  const RoundTripCase images[] = {
      {"sprite-like sheet", 700, 420, Fill::kSheet},
      {"random", 600, 500, Fill::kRandom},
      {"alpha 0 with colour", 1030, 300, Fill::kInvisibleColour},
      {"one column", 1, 3000, Fill::kTranslucent},
      {"odd width, many pieces", 333, 1500, Fill::kSheet},
      {"one row", 5000, 1, Fill::kSheet},
      {"one piece", 37, 29, Fill::kRandom},
      {"rows longer than an LZ piece", 40001, 5, Fill::kSheet},
      {"rows longer than a runs piece", 70001, 3, Fill::kTranslucent},
  };
  const std::pair<const char*, png_detail::EncodeWay> ways[] = {
      {"chosen", png_detail::EncodeWay::kChosen},
      {"LZ", png_detail::EncodeWay::kLz},
      {"runs", png_detail::EncodeWay::kRuns},
  };
  uint32_t seed = 50;
  for (const RoundTripCase& c : images) {
    const Bytes px = makePixels(c.w, c.h, c.fill, seed++);
    const RgbaImage img = imageOf(c.w, c.h, px);
    for (const auto& [name, way] : ways) {
      SCOPED_TRACE(std::string(c.name) + ", " + name);
      auto file = png_detail::encodePngWay(img, way);
      ASSERT_TRUE(file.ok()) << file.error;
      expectEveryDecoderReads(*file, c, px);
    }
  }
}

TEST(PngEncode, SameBytesOnAnyNumberOfThreads) {
  // Enough pieces for several rounds of work, each way: the bytes must not depend on how the
  // pieces were spread.
  const RoundTripCase images[] = {
      {"sprite-like sheet", 1000, 1500, Fill::kSheet},
      {"random", 513, 700, Fill::kRandom},
      {"one row", 3000, 1, Fill::kTranslucent},
  };
  const png_detail::EncodeWay ways[] = {png_detail::EncodeWay::kChosen, png_detail::EncodeWay::kLz,
                                        png_detail::EncodeWay::kRuns};
  uint32_t seed = 80;
  for (const RoundTripCase& c : images) {
    const RgbaImage img = imageOf(c.w, c.h, makePixels(c.w, c.h, c.fill, seed++));
    for (png_detail::EncodeWay way : ways) {
      auto expected = png_detail::encodePngWay(img, way, runInOrder);
      ASSERT_TRUE(expected.ok()) << expected.error;
      const Bytes want(expected->begin(), expected->begin() + expected->size);
      for (unsigned threads : {2u, 3u, 8u}) {
        SCOPED_TRACE(std::string(c.name) + ", way " + std::to_string(static_cast<int>(way)) +
                     ", threads " + std::to_string(threads));
        auto file = png_detail::encodePngWay(img, way, native::threadsFor(threads));
        ASSERT_TRUE(file.ok()) << file.error;
        EXPECT_TRUE(Bytes(file->begin(), file->begin() + file->size) == want);
      }
    }
  }
}

TEST(PngRoundTrip, PackedSheetHoldsTheSourcePixelsAfterDecoding) {
  // Sprites of different sizes, with padding and margin, so the sheet has transparent gaps.
  const Bytes px = makePixels(160, 96, Fill::kRandom, 21);
  const RgbaImage source = imageOf(160, 96, px);
  std::vector<Frame> sprites;
  for (int64_t r = 0; r < 3; ++r) {
    for (int64_t c = 0; c < 5; ++c) {
      sprites.push_back({"r" + std::to_string(r) + "_c" + std::to_string(c), Rect{}, r, c,
                         Rect{c * 32, r * 32, 32 - c * 3, 32 - r * 5}});
    }
  }
  PackSettings settings;
  settings.outCols = 4;
  settings.padding = 3;
  settings.margin = 2;
  auto sheet = packSheet(source, sprites, settings);
  ASSERT_TRUE(sheet.ok()) << sheet.error;
  auto file = encodePng(sheet->canvas);
  ASSERT_TRUE(file.ok()) << file.error;
  auto back = decodePng(file->begin(), static_cast<size_t>(file->size));
  ASSERT_TRUE(back.ok()) << back.error;
  ASSERT_EQ(back->width, sheet->canvas.width);
  ASSERT_EQ(back->height, sheet->canvas.height);
  EXPECT_TRUE(pixelsOf(*back) == pixelsOf(sheet->canvas));
  ASSERT_EQ(sheet->frames.size(), sprites.size());
  for (const Frame& f : sheet->frames) {
    for (int64_t y = 0; y < f.frame.h; ++y) {
      ASSERT_EQ(
          std::memcmp(back->at(f.frame.x, f.frame.y + y), source.at(f.source.x, f.source.y + y),
                      static_cast<size_t>(f.frame.w * 4)),
          0)
          << f.name << " row " << y;
    }
  }
}

TEST(PngEncode, SheetRowsWriteTheBytesOfThePaintedCanvas) {
  // The export paints each sheet's rows from the source as the encoder asks for them; the file
  // must be the one the whole painted canvas gives, for every pack setting and however the
  // pieces are spread. Cells of 24 x 20 over sprite-like art with empty cells, so that trimmed
  // frames differ in size and a band of rows meets frames that started above it.
  const int64_t w = 600, h = 400;
  SourceSheet model;
  setImage(model, imageOf(w, h, makePixels(w, h, Fill::kSheet, 61)));
  ASSERT_TRUE(recompute(model, GridSettings{GridMode::Size, 24, 20, 8, 8, 0, 0, 0, 0}, true).ok());
  struct Case {
    const char* name;
    PackSettings pack;
  };
  const Case cases[] = {
      {"untrimmed, no gaps", {7, 0, 0, 0, false, false}},
      {"trimmed, padding", {9, 2, 0, 0, true, false}},
      {"margin, power of two", {5, 1, 3, 0, false, true}},
      {"trimmed, power of two, several sheets", {4, 3, 2, 37, true, true}},
      {"one column, many pieces", {1, 0, 0, 0, true, false}},
      {"rows longer than an LZ piece", {500, 1, 1, 0, false, false}},
  };
  const std::pair<const char*, ParallelFor> spreads[] = {
      {"in order", runInOrder},
      {"last first", testing::lastFirst},
      {"3 threads", native::threadsFor(3)},
  };
  for (const Case& c : cases) {
    auto canvases = buildSheets(model, c.pack);
    auto layouts = layoutSheets(model, c.pack);
    ASSERT_TRUE(canvases.ok() && layouts.ok());
    ASSERT_EQ(canvases->size(), layouts->size());
    for (size_t k = 0; k < layouts->size(); ++k) {
      SCOPED_TRACE(std::string(c.name) + ", sheet " + std::to_string(k));
      const RgbaImage& canvas = (*canvases)[k].canvas;
      const RowSource rows = sheetRows(model.image, (*layouts)[k]);
      ASSERT_EQ(rows.width, canvas.width);
      ASSERT_EQ(rows.height, canvas.height);
      // Bands of one row, of a few rows across frame edges, and the whole sheet.
      Bytes scratch(static_cast<size_t>(canvas.pixels.size));
      for (int64_t band : {int64_t{1}, int64_t{7}, canvas.height}) {
        for (int64_t y = 0; y < canvas.height; y += band) {
          const int64_t count = std::min(band, canvas.height - y);
          const uint8_t* got = rows.rows(y, count, scratch.data());
          ASSERT_EQ(std::memcmp(got, canvas.row(y), static_cast<size_t>(count * canvas.stride())),
                    0)
              << "rows " << y << " to " << y + count;
        }
      }
      auto want = encodePng(canvas);
      ASSERT_TRUE(want.ok()) << want.error;
      for (const auto& [spread, parallel] : spreads) {
        SCOPED_TRACE(spread);
        auto file = encodePng(rows, parallel);
        ASSERT_TRUE(file.ok()) << file.error;
        EXPECT_TRUE(Bytes(file->begin(), file->begin() + file->size) ==
                    Bytes(want->begin(), want->begin() + want->size));
      }
    }
  }
}

// Images for the encodes cut into pieces: noise (compressed as runs) and a sheet (LZ), tall
// enough for many pieces and sampled groups, and a single row.
struct PieceCase {
  const char* name;
  int64_t w, h;
  Fill fill;
};
const PieceCase kPieceCases[] = {
    {"noise", 300, 900, Fill::kRandom},
    {"sheet", 500, 700, Fill::kSheet},
    {"one row", 37, 1, Fill::kTranslucent},
};

TEST(PngEncode, InStepsWritesTheSameFile) {
  // Steps of one piece to a whole round, on one thread and on three.
  for (const PieceCase& c : kPieceCases) {
    const Bytes px = makePixels(c.w, c.h, c.fill, 17);
    const RgbaImage img = imageOf(c.w, c.h, px);
    auto want = encodePng(img);
    ASSERT_TRUE(want.ok()) << want.error;
    for (int64_t perStep : {int64_t{1}, int64_t{3}, int64_t{16}}) {
      for (const ParallelFor& parallel : {ParallelFor{runInOrder}, native::threadsFor(3)}) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(perStep) + " per step");
        auto encoding = startPngEncode(c.w, c.h, perStep);
        ASSERT_TRUE(encoding.ok()) << encoding.error;
        std::optional<ByteBuffer> file;
        int64_t steps = 0;
        while (!file) {
          // A source made afresh for every step, as the page does.
          auto stepped = stepPngEncode(*encoding, rowsOf(img), parallel);
          ASSERT_TRUE(stepped.ok()) << stepped.error;
          file = std::move(*stepped);
          ASSERT_LT(++steps, 10000);
        }
        EXPECT_TRUE(Bytes(file->begin(), file->begin() + file->size) ==
                    Bytes(want->begin(), want->begin() + want->size));
        if (c.h > 1 && perStep == 1) {
          EXPECT_GT(steps, 8);  // the work was really cut up
        }
        // A finished encode takes no more steps.
        auto after = stepPngEncode(*encoding, rowsOf(img), parallel);
        EXPECT_FALSE(after.ok());
      }
    }
  }
}

TEST(PngEncode, PiecesCompressedElsewhereWriteTheSameFile) {
  // Each piece compressed from a copy of its rows alone by one of several compressors (as other
  // instances of the module do), the compressors taken in turn and each piece's bytes copied
  // before the next use, as they travel back.
  for (const PieceCase& c : kPieceCases) {
    const Bytes px = makePixels(c.w, c.h, c.fill, 23);
    const RgbaImage img = imageOf(c.w, c.h, px);
    auto want = encodePng(img);
    ASSERT_TRUE(want.ok()) << want.error;
    for (int64_t perStep : {int64_t{1}, int64_t{16}}) {
      for (size_t compressors : {size_t{1}, size_t{3}}) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(perStep) + " per step, " +
                     std::to_string(compressors) + " compressors");
        auto encoding = startPngEncode(c.w, c.h, perStep);
        ASSERT_TRUE(encoding.ok()) << encoding.error;
        std::vector<PngPieceCompressor> pool(compressors);
        std::optional<ByteBuffer> file;
        for (int64_t steps = 0; !file; ++steps) {
          ASSERT_LT(steps, 10000);
          auto pieces = nextPngPieces(*encoding);
          ASSERT_TRUE(pieces.ok()) << pieces.error;
          ASSERT_FALSE(pieces->empty());
          std::vector<Bytes> kept(pieces->size());
          std::vector<PngPieceResult> results;
          for (size_t k = 0; k < pieces->size(); ++k) {
            const PngPiece& p = (*pieces)[k];
            const int64_t first = p.y0 > 0 ? p.y0 - 1 : 0;
            const Bytes band(img.row(first), img.row(p.y0 + p.rows));
            auto r = compressPngPiece(p, band.data(), pool[k % compressors]);
            ASSERT_TRUE(r.ok()) << r.error;
            kept[k] = Bytes(r->data, r->data + r->size);
            results.push_back(*r);
          }
          for (size_t k = 0; k < results.size(); ++k) {
            results[k].data = results[k].size > 0 ? kept[k].data() : nullptr;
          }
          auto joined = joinPngPieces(*encoding, results);
          ASSERT_TRUE(joined.ok()) << joined.error;
          file = std::move(*joined);
        }
        EXPECT_TRUE(Bytes(file->begin(), file->begin() + file->size) ==
                    Bytes(want->begin(), want->begin() + want->size));
        EXPECT_FALSE(nextPngPieces(*encoding).ok());  // a finished encode names no more
      }
    }
  }
}

TEST(PngEncode, PiecesRefuseResultsThatDoNotMatch) {
  const Bytes px = makePixels(64, 6000, Fill::kSheet, 5);
  const RgbaImage img = imageOf(64, 6000, px);
  PngPieceCompressor compressor;
  auto compress = [&](const PngPiece& p) {
    const int64_t first = p.y0 > 0 ? p.y0 - 1 : 0;
    return compressPngPiece(p, img.row(first), compressor);
  };
  // Results before any piece is named, and of too few pieces, end the encode with a message.
  auto encoding = startPngEncode(64, 6000, 4);
  ASSERT_TRUE(encoding.ok());
  EXPECT_FALSE(joinPngPieces(*encoding, {}).ok());
  EXPECT_FALSE(nextPngPieces(*encoding).ok());
  encoding = startPngEncode(64, 6000, 4);
  auto samples = nextPngPieces(*encoding);
  ASSERT_TRUE(samples.ok() && samples->size() == 2);
  auto one = compress((*samples)[0]);
  ASSERT_TRUE(one.ok());
  auto fewer = joinPngPieces(*encoding, {*one});
  ASSERT_FALSE(fewer.ok());
  EXPECT_NE(fewer.error.find("expected the results of 2 pieces"), std::string::npos);
  // A piece whose raw size is not its rows' is refused.
  encoding = startPngEncode(64, 6000, 16);
  for (;;) {
    auto pieces = nextPngPieces(*encoding);
    ASSERT_TRUE(pieces.ok()) << pieces.error;
    std::vector<PngPieceResult> results;
    for (const PngPiece& p : *pieces) {
      auto r = compress(p);
      ASSERT_TRUE(r.ok()) << r.error;
      results.push_back(*r);
    }
    if ((*pieces)[0].way == PngPieceWay::kSample) {
      ASSERT_TRUE(joinPngPieces(*encoding, results).ok());
      continue;
    }
    results.back().rawSize -= 1;
    auto joined = joinPngPieces(*encoding, results);
    ASSERT_FALSE(joined.ok());
    EXPECT_NE(joined.error.find("does not fit"), std::string::npos);
    break;
  }
  // Rows the format cannot hold, or none, are refused before anything is compressed.
  for (const PngPiece& bad : {PngPiece{0, 0, 1}, PngPiece{64, 0, 0}, PngPiece{64, -1, 2},
                              PngPiece{int64_t{1} << 32, 0, 1}}) {
    EXPECT_FALSE(compressPngPiece(bad, px.data(), compressor).ok());
  }
  EXPECT_FALSE(compressPngPiece({64, 0, 1}, nullptr, compressor).ok());
}

TEST(PngEncode, InStepsRefusesRowsOfAnotherSizeAndEmptySheets) {
  const Bytes px = makePixels(20, 30, Fill::kRandom, 5);
  const RgbaImage img = imageOf(20, 30, px);
  const Bytes other = makePixels(20, 29, Fill::kRandom, 5);
  auto encoding = startPngEncode(20, 30, 1);
  ASSERT_TRUE(encoding.ok());
  auto first = stepPngEncode(*encoding, rowsOf(img));
  ASSERT_TRUE(first.ok());
  auto changed = stepPngEncode(*encoding, rowsOf(imageOf(20, 29, other)));
  EXPECT_FALSE(changed.ok());
  EXPECT_FALSE(changed.error.empty());
  EXPECT_FALSE(startPngEncode(0, 5).ok());
  EXPECT_FALSE(startPngEncode(5, 0x80000000LL).ok());
}

TEST(PngEncode, SheetRowsTakeFramesInAnyOrder) {
  // A layout made by hand, its frames neither in order of their top edge nor of one height: a
  // tall frame that starts far above a band still reaches into it.
  const Bytes px = makePixels(40, 40, Fill::kRandom, 62);
  const RgbaImage source = imageOf(40, 40, px);
  SheetLayout layout{30, 50, {}};
  layout.frames.push_back({"low", Rect{2, 40, 5, 6}, 0, 0, Rect{0, 0, 5, 6}});
  layout.frames.push_back({"tall", Rect{10, 1, 4, 40}, 0, 1, Rect{30, 0, 4, 40}});
  layout.frames.push_back({"top", Rect{20, 0, 9, 3}, 0, 2, Rect{7, 7, 9, 3}});
  Bytes whole(30 * 50 * 4);
  paintWindow(source, layout, Rect{0, 0, 30, 50}, whole.data());
  const RowSource rows = sheetRows(source, layout);
  Bytes scratch(whole.size());
  for (int64_t y = 0; y < 50; ++y) {
    for (int64_t count : {int64_t{1}, int64_t{4}}) {
      if (y + count > 50) continue;
      const uint8_t* got = rows.rows(y, count, scratch.data());
      ASSERT_EQ(std::memcmp(got, &whole[static_cast<size_t>(y * 30 * 4)],
                            static_cast<size_t>(count * 30 * 4)),
                0)
          << "rows " << y << " to " << y + count;
    }
  }
}

TEST(PngEncode, WritesValidChunksDeterministically) {
  const Bytes px = makePixels(40, 30, Fill::kSheet, 3);
  const RgbaImage img = imageOf(40, 30, px);
  auto a = encodePng(img);
  auto b = encodePng(img);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ(a->size, b->size);
  EXPECT_EQ(std::memcmp(a->begin(), b->begin(), static_cast<size_t>(a->size)), 0);

  // Walk the chunks: IHDR (8-bit RGBA, not interlaced), IDAT, IEND, each CRC checked with zlib.
  const uint8_t* p = a->begin();
  ASSERT_TRUE(looksLikePng(p, static_cast<size_t>(a->size)));
  std::vector<std::string> types;
  int64_t at = 8;
  while (at + 12 <= a->size) {
    const uint32_t len =
        uint32_t{p[at]} << 24 | uint32_t{p[at + 1]} << 16 | uint32_t{p[at + 2]} << 8 | p[at + 3];
    ASSERT_LE(at + 12 + len, a->size);
    types.emplace_back(reinterpret_cast<const char*>(p + at + 4), 4);
    const uint8_t* c = p + at + 8 + len;
    const uint32_t stored =
        uint32_t{c[0]} << 24 | uint32_t{c[1]} << 16 | uint32_t{c[2]} << 8 | c[3];
    EXPECT_EQ(stored, crc32(0, p + at + 4, len + 4)) << types.back();
    if (types.back() == "IHDR") {
      ASSERT_EQ(len, 13u);
      EXPECT_EQ(p[at + 8 + 8], 8);   // bit depth
      EXPECT_EQ(p[at + 8 + 9], 6);   // RGBA
      EXPECT_EQ(p[at + 8 + 12], 0);  // no interlace
    }
    at += 12 + len;
  }
  EXPECT_EQ(at, a->size);
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST(PngEncode, RefusesImagesItCannotWrite) {
  struct Case {
    const char* name;
    int64_t w, h, bytes;
  };
  const Case cases[] = {
      {"nothing at all", 0, 0, 0},
      {"zero width", 0, 4, 64},
      {"zero height", 4, 0, 64},
      {"buffer shorter than its size", 4, 4, 60},
      {"sides beyond the format", 0x80000000LL, 1, 64},
      {"size that overflows 64 bits", 0x7fffffff, 0x7fffffff, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RgbaImage img;
    img.width = c.w;
    img.height = c.h;
    if (c.bytes > 0) img.pixels = std::move(*allocateBytes(c.bytes, true));
    auto file = encodePng(img);
    EXPECT_FALSE(file.ok());
    EXPECT_FALSE(file.error.empty());
    // The same sizes from rows made on demand, and a source that gives no rows.
    RowSource source{c.w, c.h, nullptr};
    if (c.w < 1 || c.h < 1 || c.w > 0x7fffffff || c.h > 0x7fffffff) {
      source.rows = [](int64_t, int64_t, uint8_t* scratch) -> const uint8_t* { return scratch; };
    }
    auto fromRows = encodePng(source);
    EXPECT_FALSE(fromRows.ok());
    EXPECT_FALSE(fromRows.error.empty());
  }
}

// ---- Hostile and broken input ----

Bytes chunk(const char* type, const Bytes& data) {
  Bytes out;
  const auto len = static_cast<uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(len >> s));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(crc >> s));
  return out;
}

Bytes ihdrData(uint32_t w, uint32_t h, uint8_t depth = 8, uint8_t colorType = 6) {
  Bytes d;
  for (uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<uint8_t>(v >> s));
  }
  d.insert(d.end(), {depth, colorType, 0, 0, 0});
  return d;
}

// A PNG whose IDAT holds `zeros` zero bytes, deflated: tiny on disk, huge when inflated.
Bytes handMadePng(uint32_t w, uint32_t h, size_t zeros) {
  Bytes zdata;
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  const Bytes block(1 << 20, 0);
  Bytes out(1 << 16);
  size_t left = zeros;
  int flush = Z_NO_FLUSH;
  do {
    const size_t n = left < block.size() ? left : block.size();
    left -= n;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = const_cast<Bytef*>(block.data());
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      zdata.insert(zdata.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);

  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const Bytes& c : {chunk("IHDR", ihdrData(w, h)), chunk("IDAT", zdata), chunk("IEND", {})}) {
    file.insert(file.end(), c.begin(), c.end());
  }
  return file;
}

Bytes zlibOf(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6);
  out.resize(size);
  return out;
}

Bytes assemble(const std::vector<Bytes>& chunks) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const Bytes& c : chunks) file.insert(file.end(), c.begin(), c.end());
  return file;
}

Bytes validPng() {
  const Bytes px = makePixels(64, 48, Fill::kRandom, 11);
  auto file = encodePng(imageOf(64, 48, px));
  EXPECT_TRUE(file.ok());
  return Bytes(file->begin(), file->begin() + file->size);
}

struct HostileCase {
  std::string name;
  Bytes bytes;
  std::string expected;  // part of the error text
  PngDecodeLimits limits{};
};

TEST(PngDecode, HostileInputGivesAnErrorText) {
  const Bytes good = validPng();
  auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<long>(n)); };
  auto flipped = [&](size_t at) {
    Bytes b = good;
    b[at] ^= 0x40;
    return b;
  };
  const std::string text = "This is not an image, only a text file named sheet.png\n";
  std::vector<HostileCase> cases = {
      {"empty", {}, "empty"},
      {"text file", Bytes(text.begin(), text.end()), "not a PNG"},
      {"GIF header", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, "not a PNG"},
      {"JPEG header", {0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0}, "not a PNG"},
      {"half a signature", cut(4), "truncated"},
      {"signature only", cut(8), "truncated"},
      {"cut inside IHDR", cut(20), "truncated"},
      {"cut after IHDR", cut(33), "truncated"},
      {"cut inside IDAT", cut(good.size() / 2), "truncated"},
      {"bad IHDR CRC", flipped(30), "checksum"},
      {"bad IDAT CRC", flipped(good.size() - 14), "checksum"},
      {"damaged IDAT data", flipped(50), ""},
      {"2^31-1 x 2^31-1", handMadePng(0x7fffffff, 0x7fffffff, 16),
       "2147483647 × 2147483647 pixels is too large"},
      {"wider than the side limit", handMadePng(kMaxImageSide + 1, 1, 16), "too large"},
      {"16 GiB of RGBA within the side limit", handMadePng(65536, 65536, 1 << 20), "too large"},
      {"over a caller's byte cap", handMadePng(1000, 1000, 1 << 20), "1000 × 1000",
       PngDecodeLimits{1024, 1 << 20}},
      {"2^31-1 x 2^31-1 under the widest limits", handMadePng(0x7fffffff, 0x7fffffff, 16),
       "too large", PngDecodeLimits{0x7fffffff, INT64_MAX}},
      {"no header chunk", assemble({chunk("IDAT", zlibOf({0, 1, 2, 3, 4})), chunk("IEND", {})}),
       ""},
      {"image data before the header",
       assemble({chunk("IDAT", zlibOf({0, 1, 2, 3, 4})), chunk("IHDR", ihdrData(1, 1)),
                 chunk("IEND", {})}),
       ""},
      {"palette image without a palette",
       assemble(
           {chunk("IHDR", ihdrData(1, 1, 8, 3)), chunk("IDAT", zlibOf({0, 0})), chunk("IEND", {})}),
       ""},
      {"corrupt compressed data under a good checksum",
       assemble({chunk("IHDR", ihdrData(4, 4, 8, 6)), chunk("IDAT", Bytes{0x78, 0x9c, 0xff, 0xff}),
                 chunk("IEND", {})}),
       "damaged image data"},
      {"wrong compressed-data checksum",
       [] {
         Bytes z = zlibOf(Bytes(4 * 17, 0));
         z.back() ^= 1;  // the Adler-32 at the end of the stream
         return assemble(
             {chunk("IHDR", ihdrData(4, 4, 8, 6)), chunk("IDAT", z), chunk("IEND", {})});
       }(),
       "damaged image data"},
      {"bit depth 3", assemble({chunk("IHDR", ihdrData(1, 1, 3, 0)), chunk("IEND", {})}), ""},
      {"unknown filter type in a row",
       assemble({chunk("IHDR", ihdrData(1, 1, 8, 6)), chunk("IDAT", zlibOf({9, 1, 2, 3, 4})),
                 chunk("IEND", {})}),
       ""},
      {"zero width", handMadePng(0, 16, 16), "invalid image size 0 × 16"},
      {"zero height", handMadePng(16, 0, 16), "invalid image size 16 × 0"},
  };
  // A chunk that claims more bytes than the format allows.
  Bytes hugeChunk = validPng();
  hugeChunk.resize(33);
  hugeChunk.insert(hugeChunk.end(), {0xff, 0xff, 0xff, 0xf0, 'I', 'D', 'A', 'T', 0, 0, 0, 0});
  cases.push_back({"chunk length beyond 2^31", hugeChunk, ""});
  // An ancillary chunk that claims far more than the few bytes left: nothing is set aside for it.
  Bytes longExif = validPng();
  longExif.resize(33);
  longExif.insert(longExif.end(), {0x40, 0, 0, 0, 'e', 'X', 'I', 'f', 'M', 'M', 0, 42, 0, 0, 0, 8});
  cases.push_back({"metadata chunk longer than the file", longExif, "truncated"});
  for (HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decodePng(c.bytes.data(), c.bytes.size(), c.limits);
    EXPECT_FALSE(img.ok());
    EXPECT_FALSE(img.error.empty());
    EXPECT_NE(img.error.find(c.expected), std::string::npos) << img.error;
    expectSameAsReference(c.bytes, c.limits);
  }
}

TEST(PngDecode, CompleteImageDataIsEnough) {
  // Image data that runs on past the last row is not inflated further, so a small file that
  // would inflate to 64 MiB decodes without ever holding more than its own pixels.
  Bytes bomb = handMadePng(16, 16, size_t{64} << 20);
  auto img = decodePng(bomb.data(), bomb.size());
  ASSERT_TRUE(img.ok()) << img.error;
  EXPECT_EQ(pixelsOf(*img), Bytes(16 * 16 * 4, 0));

  // A file cut after its image data, losing only the end marker, still has every pixel.
  Bytes good = validPng();
  auto full = decodePng(good.data(), good.size());
  auto cut = decodePng(good.data(), good.size() - 12);
  ASSERT_TRUE(full.ok() && cut.ok()) << cut.error;
  EXPECT_EQ(pixelsOf(*cut), pixelsOf(*full));
}

TEST(PngDecode, AnAncillaryChunkCutShortEndsTheFileWhereverTheCutFalls) {
  // Each kind of ancillary chunk, claiming 64 MiB, with the file ending inside its length,
  // right after its type, or a few bytes into its data. Before the image data the file is
  // truncated; after whole image data the image loads. (The wasm chunks test checks that none of
  // these sets the claimed size aside.)
  const Bytes good = validPng();  // IHDR, IDAT, IEND
  auto full = decodePng(Bytes(good).data(), good.size());
  ASSERT_TRUE(full.ok()) << full.error;
  const Bytes header(good.begin(), good.begin() + 33);   // the signature and IHDR
  const Bytes imageData(good.begin(), good.end() - 12);  // and the image data, without IEND
  Bytes claim = {0x04, 0, 0, 0, 0, 0, 0, 0};
  claim.insert(claim.end(), {'k', 'e', 'y', 0, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 1, 2});
  for (const char* type : {"eXIf", "iCCP", "tEXt", "zTXt", "iTXt", "sPLT", "tIME", "prVt"}) {
    std::memcpy(&claim[4], type, 4);
    for (const size_t cut : {size_t{4}, size_t{8}, size_t{9}, size_t{24}}) {
      for (const bool afterImageData : {false, true}) {
        SCOPED_TRACE(std::string(type) + " cut after " + std::to_string(cut) + " bytes" +
                     (afterImageData ? ", after the image data" : ""));
        Bytes file = afterImageData ? imageData : header;
        file.insert(file.end(), claim.begin(), claim.begin() + static_cast<long>(cut));
        auto img = decodePng(Bytes(file).data(), file.size());
        if (afterImageData) {
          ASSERT_TRUE(img.ok()) << img.error;
          EXPECT_EQ(pixelsOf(*img), pixelsOf(*full));
        } else {
          EXPECT_EQ(img.error, "the file is truncated");
        }
        expectSameAsReference(file, {});
      }
    }
  }
}

TEST(PngDecode, MetadataIsNeverKeptHoweverManyChunksHoldIt) {
  // The decode never uses text, profiles, suggested palettes or Exif: any number of them, and
  // ones libspng would refuse, load as the file without them; a damaged one is still damage.
  PngFixture indexed;
  indexed.width = indexed.height = 64;
  indexed.colorType = PNG_COLOR_TYPE_PALETTE;
  indexed.bitDepth = 4;
  indexed.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  indexed.paletteAlpha = {0, 128};
  for (uint32_t i = 0; i < 64 * 64; ++i)
    indexed.samples.push_back(static_cast<uint16_t>(i * 7 % 4));
  const Bytes rgba = validPng();  // the fast path
  const Bytes palette = writeWithLibpng(indexed);
  auto many = [](int n, const char* type, const Bytes& data) {
    Bytes out;
    for (int k = 0; k < n; ++k) {
      const Bytes c = chunk(type, data);
      out.insert(out.end(), c.begin(), c.end());
    }
    return out;
  };
  const Bytes text = {'T', 'i', 't', 0, 'x'};
  struct Case {
    std::string name;
    Bytes chunks;
    std::string error;  // empty: loads
  };
  const std::vector<Case> cases = {
      {"5,000 five-byte text chunks", many(5000, "tEXt", text), ""},
      {"1,001 compressed texts", many(1001, "zTXt", {'T', 0, 0, 0x78, 0x9c, 3, 0, 0, 0, 0, 1}), ""},
      {"1,001 international texts", many(1001, "iTXt", {'T', 0, 0, 0, 0, 0, 'x'}), ""},
      {"1,001 suggested palettes", many(1001, "sPLT", {'p', 0, 8, 1, 2, 3, 4, 0, 1}), ""},
      {"text with an empty keyword", many(1, "tEXt", {0, 'x'}), ""},
      {"a profile that does not inflate", many(1, "iCCP", {'p', 0, 0, 0x78, 0x9c, 0xff}), ""},
      {"Exif twice", many(2, "eXIf", {'M', 'M', 0, 42, 0, 0, 0, 8}), ""},
      {"a text chunk with a bad checksum",
       [&] {
         Bytes c = chunk("tEXt", text);
         c.back() ^= 1;
         return c;
       }(),
       "bad checksum in the file (it is damaged)"},
  };
  for (const Bytes* plain : {&rgba, &palette}) {
    auto want = decodePng(Bytes(*plain).data(), plain->size());
    ASSERT_TRUE(want.ok()) << want.error;
    for (const Case& c : cases) {
      for (const bool afterImageData : {false, true}) {
        SCOPED_TRACE(c.name + (plain == &rgba ? ", RGBA" : ", palette") +
                     (afterImageData ? ", after the image data" : ""));
        Bytes file = *plain;
        const auto at = static_cast<long>(afterImageData ? file.size() - 12 : 33);
        file.insert(file.begin() + at, c.chunks.begin(), c.chunks.end());
        auto img = decodePng(Bytes(file).data(), file.size());
        if (c.error.empty()) {
          ASSERT_TRUE(img.ok()) << img.error;
          EXPECT_EQ(pixelsOf(*img), pixelsOf(*want));
        } else {
          EXPECT_EQ(img.error, c.error);
        }
        expectSameAsReference(file, {});
      }
    }
  }
}

TEST(PngDecode, AHeaderClaimingMoreThanItsImageDataCanMakeFailsAsADecodeWould) {
  // A few KiB cannot inflate to the 256 MiB that 8192 × 8192 RGBA needs (deflate makes at most
  // 1032 bytes of a byte): these fail with the text a whole decode gives, found a row at a time.
  const Bytes shortStream = zlibOf(Bytes(4096, 0));
  const Bytes badStream = {0x78, 0x9c, 0xff, 0xff};
  auto header = [](uint8_t depth, uint8_t colorType, uint8_t interlace) {
    Bytes d = ihdrData(8192, 8192, depth, colorType);
    d.back() = interlace;
    return chunk("IHDR", d);
  };
  const Bytes palette = chunk("PLTE", {0, 0, 0, 255, 255, 255});
  struct Case {
    std::string name;
    Bytes file;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"RGBA, a stream that ends early",
       assemble({header(8, 6, 0), chunk("IDAT", shortStream), chunk("IEND", {})}),
       "the file is truncated"},
      {"RGBA, in several chunks",
       assemble(
           {header(8, 6, 0), chunk("IDAT", Bytes(shortStream.begin(), shortStream.begin() + 8)),
            chunk("IDAT", Bytes(shortStream.begin() + 8, shortStream.end())), chunk("IEND", {})}),
       "the file is truncated"},
      {"RGBA, a damaged stream",
       assemble({header(8, 6, 0), chunk("IDAT", badStream), chunk("IEND", {})}),
       "damaged image data"},
      {"RGBA, interlaced",
       assemble({header(8, 6, 1), chunk("IDAT", shortStream), chunk("IEND", {})}),
       "the file is truncated"},
      {"16-bit grey and alpha",
       assemble({header(16, 4, 0), chunk("IDAT", shortStream), chunk("IEND", {})}),
       "the file is truncated"},
      {"1-bit palette, without its end marker",
       assemble({header(1, 3, 0), palette, chunk("IDAT", Bytes(64, 0))}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes given = c.file;
    auto img = decodePng(given.data(), given.size());
    ASSERT_FALSE(img.ok());
    EXPECT_NE(img.error.find(c.expected), std::string::npos) << img.error;
    EXPECT_TRUE(given == c.file) << "the file's bytes were not restored";
    expectSameAsReference(c.file, {});
  }
  // At the bound's edge the whole decode runs: 8192 × 8192 fully transparent RGBA, which zlib
  // makes about 1030 times smaller, still decodes.
  Bytes flat = handMadePng(8192, 8192, size_t{8192} * (8192 * 4 + 1));
  auto img = decodePng(flat.data(), flat.size());
  ASSERT_TRUE(img.ok()) << img.error;
  EXPECT_EQ(img->width, 8192);
}

TEST(PngDecode, PaletteIndexBeyondThePaletteIsOpaqueBlack) {
  // Damaged, but common decoders show such pixels as opaque black; so does this one.
  Bytes file = assemble({chunk("IHDR", ihdrData(2, 1, 8, 3)), chunk("PLTE", {1, 2, 3, 4, 5, 6}),
                         chunk("tRNS", {7}), chunk("IDAT", zlibOf({0, 0, 5})), chunk("IEND", {})});
  auto img = decodePng(file.data(), file.size());
  ASSERT_TRUE(img.ok()) << img.error;
  EXPECT_EQ(pixelsOf(*img), (Bytes{1, 2, 3, 7, 0, 0, 0, 255}));
}

// ---- The fast decoding path against spng alone ----

// 8-bit RGBA written by libpng with the given filters allowed and image data split into
// chunks of at most idatSize bytes.
Bytes writeRgbaWithLibpng(uint32_t w, uint32_t h, const Bytes& px, int filters, size_t idatSize) {
  test::LibpngImage image;
  image.width = w;
  image.height = h;
  for (uint32_t y = 0; y < h; ++y) image.rows.push_back(&px[size_t{y} * w * 4]);
  image.filters = filters;
  image.idatSize = idatSize;
  Bytes out = test::writeWithLibpng(image);
  if (out.empty()) ADD_FAILURE() << "libpng could not write the fixture";
  return out;
}

void expectSameAsReference(const Bytes& file, const PngDecodeLimits& limits) {
  Bytes given = file;
  auto fast = decodePng(given.data(), given.size(), limits);
  EXPECT_TRUE(given == file) << "the file's bytes were not restored";
  auto reference = png_detail::decodePngReference(file.data(), file.size(), limits);
  ASSERT_EQ(fast.ok(), reference.ok()) << (fast.ok() ? reference.error : fast.error);
  if (!fast.ok()) {
    EXPECT_EQ(fast.error, reference.error);
    return;
  }
  EXPECT_EQ(fast->width, reference->width);
  EXPECT_EQ(fast->height, reference->height);
  EXPECT_TRUE(pixelsOf(*fast) == pixelsOf(*reference));
}

// Image data chunks with a checksum that fits whatever they hold, as a hostile file has.
Bytes rechecksummed(Bytes file) {
  size_t at = 8;
  while (at + 12 <= file.size()) {
    const uint32_t len = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
                         uint32_t{file[at + 2]} << 8 | file[at + 3];
    if (at + 12 + len > file.size()) break;
    const uLong crc = crc32(0, &file[at + 4], len + 4);
    for (int k = 0; k < 4; ++k) file[at + 8 + len + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    at += 12 + len;
  }
  return file;
}

TEST(PngFastDecode, MatchesSpngForEveryFilterWidthAndChunking) {
  struct Case {
    const char* name;
    int filters;
  };
  const Case filters[] = {
      {"none", PNG_FILTER_NONE},   {"sub", PNG_FILTER_SUB},     {"up", PNG_FILTER_UP},
      {"average", PNG_FILTER_AVG}, {"paeth", PNG_FILTER_PAETH}, {"adaptive", PNG_ALL_FILTERS},
  };
  // Widths around the 16-byte steps, so that every tail length occurs.
  const uint32_t widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 33};
  uint32_t seed = 100;
  for (const Case& f : filters) {
    for (uint32_t w : widths) {
      for (Fill fill : {Fill::kRandom, Fill::kSheet}) {
        SCOPED_TRACE(std::string(f.name) + " width " + std::to_string(w));
        const uint32_t h = 19;
        const Bytes px = makePixels(w, h, fill, seed++);
        // One image data chunk, and chunks of 7 bytes.
        for (size_t idat : {size_t{1} << 16, size_t{7}}) {
          Bytes file = writeRgbaWithLibpng(w, h, px, f.filters, idat);
          auto img = decodePng(file.data(), file.size());
          ASSERT_TRUE(img.ok()) << img.error;
          EXPECT_TRUE(pixelsOf(*img) == px);
          expectSameAsReference(file);
          RgbaImage fast;  // a sound file must not fall back to libspng
          ASSERT_TRUE(png_detail::decodeFastPath(file.data(), file.size(), runInOrder, &fast));
          EXPECT_TRUE(pixelsOf(fast) == px);
        }
      }
    }
  }
}

TEST(PngFastDecode, UnfilterMatchesTheFormulasOnRandomFilterBytes) {
  // A naive reading of the five filters is the second source of truth, on every sequence of
  // filter types including Average and Paeth after each other kind. Cut into runs of 3 rows, the
  // narrowest images have a run's pixels overwrite more than one line of the run before it.
  std::mt19937 rng(5);
  for (int64_t w : {1, 3, 4, 6, 17, 40}) {
    const int64_t h = 40, stride = w * 4;
    Bytes filtered(static_cast<size_t>(h * (stride + 1)));
    for (auto& b : filtered) b = static_cast<uint8_t>(rng());
    for (int64_t y = 0; y < h; ++y)
      filtered[static_cast<size_t>(y * (stride + 1))] = static_cast<uint8_t>(y % 5);
    filtered[static_cast<size_t>(17 * (stride + 1))] = static_cast<uint8_t>(rng() % 5);

    Bytes expected(static_cast<size_t>(h * stride));
    for (int64_t y = 0; y < h; ++y) {
      const uint8_t type = filtered[static_cast<size_t>(y * (stride + 1))];
      for (int64_t i = 0; i < stride; ++i) {
        const int x = filtered[static_cast<size_t>(y * (stride + 1) + 1 + i)];
        const int a = i >= 4 ? expected[static_cast<size_t>(y * stride + i - 4)] : 0;
        const int b = y > 0 ? expected[static_cast<size_t>((y - 1) * stride + i)] : 0;
        const int c = y > 0 && i >= 4 ? expected[static_cast<size_t>((y - 1) * stride + i - 4)] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        const int pred[5] = {0, a, b, (a + b) / 2, paeth};
        expected[static_cast<size_t>(y * stride + i)] = static_cast<uint8_t>(x + pred[type]);
      }
    }
    struct Way {
      const char* name;
      ParallelFor parallel;
      int64_t rows;
    };
    // Runs taken last first show any run that overwrites bytes an earlier run still needs.
    const Way ways[] = {{"whole", runInOrder, 0},
                        {"runs of 3 rows, last first", testing::lastFirst, 3},
                        {"runs of 3 rows on 3 threads", native::threadsFor(3), 3}};
    const uint32_t filteredAdler =
        static_cast<uint32_t>(::adler32(1, filtered.data(), static_cast<uInt>(filtered.size())));
    for (const Way& way : ways) {
      SCOPED_TRACE("width " + std::to_string(w) + ", " + way.name);
      Bytes buffer = filtered;
      uint32_t adler = 0;
      ASSERT_TRUE(png_detail::unfilterRgba8(buffer.data(), w, h, way.parallel, way.rows, &adler));
      EXPECT_TRUE(Bytes(buffer.begin(), buffer.begin() + h * stride) == expected);
      EXPECT_EQ(adler, filteredAdler);  // runs of rows summed apart and combined
    }
  }
}

// The image data of a PNG file: the zlib stream its IDAT chunks hold.
Bytes imageDataOf(const Bytes& file) {
  Bytes stream;
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t len = png_detail::readBe32(&file[at]);
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
      stream.insert(stream.end(), file.begin() + static_cast<long>(at + 8),
                    file.begin() + static_cast<long>(at + 8 + len));
    }
    at += 12 + len;
  }
  return stream;
}

// The image data of a PNG file inflated by zlib: its filtered scanlines.
Bytes scanlinesOf(const Bytes& file, size_t size) {
  const Bytes stream = imageDataOf(file);
  Bytes out(size);
  uLongf outSize = static_cast<uLongf>(size);
  EXPECT_EQ(uncompress(out.data(), &outSize, stream.data(), static_cast<uLong>(stream.size())),
            Z_OK);
  EXPECT_EQ(outSize, size);
  return out;
}

TEST(PngFastDecode, UnfilterInRunsMatchesLibpngForEveryFilter) {
  // Scanlines as libpng filters them, with one filter type or all, unfiltered in place whole and
  // in runs of rows spread over tasks: the pixels libpng was given are the truth, and libspng
  // alone reads the same file. Tall narrow images make a run's pixels overwrite several lines
  // of the run before it; runs taken last first show any run that writes over bytes an earlier
  // run still needs.
  struct Filters {
    const char* name;
    int filters;
  };
  const Filters filters[] = {
      {"none", PNG_FILTER_NONE},   {"sub", PNG_FILTER_SUB},     {"up", PNG_FILTER_UP},
      {"average", PNG_FILTER_AVG}, {"paeth", PNG_FILTER_PAETH}, {"adaptive", PNG_ALL_FILTERS},
  };
  struct Shape {
    const char* name;
    uint32_t w, h;
  };
  const Shape shapes[] = {
      {"wide", 61, 12}, {"square", 24, 24}, {"tall", 5, 300}, {"one column", 1, 400}};
  struct Way {
    const char* name;
    ParallelFor parallel;
    int64_t rows;
  };
  const Way ways[] = {{"whole", runInOrder, 0},
                      {"runs of 3 rows, last first", testing::lastFirst, 3},
                      {"runs of 3 rows on 3 threads", native::threadsFor(3), 3},
                      {"runs of 1 row, last first", testing::lastFirst, 1}};
  uint32_t seed = 300;
  for (const Filters& f : filters) {
    for (const Shape& shape : shapes) {
      for (Fill fill : {Fill::kSheet, Fill::kRandom}) {
        const int64_t w = shape.w, h = shape.h, line = w * 4 + 1;
        const Bytes px = makePixels(w, h, fill, seed++);
        const Bytes file = writeRgbaWithLibpng(shape.w, shape.h, px, f.filters, 100);
        const Bytes filtered = scanlinesOf(file, static_cast<size_t>(h * line));
        const uint32_t filteredAdler = static_cast<uint32_t>(
            ::adler32(1, filtered.data(), static_cast<uInt>(filtered.size())));
        auto reference = png_detail::decodePngReference(file.data(), file.size());
        ASSERT_TRUE(reference.ok()) << reference.error;
        ASSERT_TRUE(pixelsOf(*reference) == px);
        for (const Way& way : ways) {
          SCOPED_TRACE(std::string(f.name) + ", " + shape.name + ", " + way.name);
          Bytes buffer = filtered;
          uint32_t adler = 0;
          ASSERT_TRUE(
              png_detail::unfilterRgba8(buffer.data(), w, h, way.parallel, way.rows, &adler));
          EXPECT_TRUE(Bytes(buffer.begin(), buffer.begin() + h * w * 4) == px);
          EXPECT_EQ(adler, filteredAdler);
        }
      }
    }
  }
}

TEST(PngFastDecode, DamagedFilesFailExactlyAsWithSpng) {
  const int64_t w = 150, h = 40;  // rows of 601 bytes: matches from row to row reach past 512
  Bytes px = makePixels(w, h, Fill::kSheet, 77);
  for (int64_t y = 20; y < h; ++y) {
    std::memcpy(&px[static_cast<size_t>(y * w * 4)], &px[static_cast<size_t>((y - 20) * w * 4)],
                static_cast<size_t>(w * 4));
  }
  const Bytes good = writeRgbaWithLibpng(w, h, px, PNG_ALL_FILTERS, 1000);
  ASSERT_FALSE(good.empty());
  const size_t idat = 8 + 25 + 8;  // first byte of image data
  ASSERT_EQ(std::memcmp(&good[idat - 4], "IDAT", 4), 0);

  std::vector<std::pair<std::string, Bytes>> cases;
  auto add = [&](std::string name, Bytes b) { cases.emplace_back(std::move(name), std::move(b)); };
  // A window of 512 bytes declared in the zlib header, with matches reaching farther back:
  // zlib as spng drives it reads them anyway, and so must the fast path.
  {
    Bytes b = good;
    b[idat] = 0x18;  // deflate, 512-byte window
    b[idat + 1] = static_cast<uint8_t>(31 - (0x18 * 256) % 31);
    add("window smaller than the matches", rechecksummed(b));
  }
  {
    Bytes b = good;
    b[idat + 1] |= 0x20;  // a preset dictionary
    add("preset dictionary", rechecksummed(b));
  }
  for (size_t cut : {size_t{50}, size_t{400}, good.size() - 30, good.size() - 13}) {
    add("cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + cut));
  }
  // Bits flipped across the image data, with checksums that fit: damaged streams, wrong
  // Adler-32s, bad filter types.
  std::mt19937 rng(9);
  for (int k = 0; k < 60; ++k) {
    Bytes b = good;
    const size_t at = idat + rng() % (good.size() - idat - 12);
    b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    add("bit flipped at " + std::to_string(at), rechecksummed(b));
  }
  // Image data followed by junk, a chunk between image data chunks, and an image data chunk
  // that holds an extra row.
  {
    Bytes b = good;
    b.insert(b.end() - 12, {0, 0, 0, 3, 'I', 'D', 'A', 'T', 1, 2, 3, 0, 0, 0, 0});
    add("junk image data after the stream", rechecksummed(b));
  }
  {
    Bytes b = good;
    const Bytes text = chunk("tEXt", {'a', 0, 'b'});
    b.insert(b.begin() + static_cast<long>(idat - 8 + 12 + 1000), text.begin(), text.end());
    add("text chunk between image data chunks", b);
  }
  {
    Bytes raw;
    for (int64_t y = 0; y <= h; ++y) {
      raw.push_back(0);
      raw.insert(raw.end(), px.begin(), px.begin() + w * 4);
    }
    add("one row too many",
        assemble({chunk("IHDR", ihdrData(w, h)), chunk("IDAT", zlibOf(raw)), chunk("IEND", {})}));
    raw.resize(raw.size() - 2 * static_cast<size_t>(w * 4 + 1));
    add("one row too few",
        assemble({chunk("IHDR", ihdrData(w, h)), chunk("IDAT", zlibOf(raw)), chunk("IEND", {})}));
  }
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    expectSameAsReference(bytes);
  }
  auto windowed = decodePng(cases[0].second.data(), cases[0].second.size());
  ASSERT_TRUE(windowed.ok()) << windowed.error;
  EXPECT_TRUE(pixelsOf(*windowed) == px);
}

// An 8-bit RGBA file with the zlib stream cut into IDAT chunks of the given sizes (kRest: all
// that is left, at most once), then the chunks in `after`, then the end marker.
constexpr int64_t kRest = -1;
Bytes withImageData(int64_t w, int64_t h, const Bytes& stream, const std::vector<int64_t>& sizes,
                    const std::vector<Bytes>& after = {}) {
  int64_t rest = static_cast<int64_t>(stream.size());
  for (int64_t n : sizes) rest -= n == kRest ? 0 : n;
  std::vector<Bytes> chunks{
      chunk("IHDR", ihdrData(static_cast<uint32_t>(w), static_cast<uint32_t>(h)))};
  auto at = stream.begin();
  for (int64_t n : sizes) {
    const int64_t take = n == kRest ? rest : n;
    chunks.push_back(chunk("IDAT", Bytes(at, at + take)));
    at += take;
  }
  EXPECT_TRUE(at == stream.end()) << "the sizes do not cover the stream";
  chunks.insert(chunks.end(), after.begin(), after.end());
  chunks.push_back(chunk("IEND", {}));
  return assemble(chunks);
}

TEST(PngFastDecode, ImageDataInManyChunksIsJoinedInsideTheFileAndPutBack) {
  // The data of every IDAT chunk is moved together over the headers between them while it is
  // inflated, then moved back: whatever the outcome, the caller's bytes must come back as they
  // were, and the pixels or the error text must be libspng's. Files the fast path gives up on
  // are then read by libspng from those bytes.
  const int64_t w = 37, h = 23;
  const Bytes px = makePixels(w, h, Fill::kRandom, 41);
  const Bytes written = writeRgbaWithLibpng(w, h, px, PNG_ALL_FILTERS, 1 << 16);
  const Bytes stream = imageDataOf(written);
  ASSERT_GT(stream.size(), size_t{1500});
  const int64_t size = static_cast<int64_t>(stream.size());
  const auto every = [](int64_t n, int64_t total) {
    std::vector<int64_t> sizes(static_cast<size_t>(total / n), n);
    sizes.push_back(kRest);
    return sizes;
  };
  Bytes badAdler = stream;
  badAdler.back() ^= 1;
  Bytes scanlines = scanlinesOf(written, static_cast<size_t>(h * (w * 4 + 1)));
  scanlines[static_cast<size_t>(9 * (w * 4 + 1))] = 7;  // row 9's filter type
  const Bytes badFilter = zlibOf(scanlines);
  const Bytes shortStream(stream.begin(), stream.end() - 40);
  const Bytes text = chunk("tEXt", {'k', 0, 'v'});
  // Large enough that one byte a chunk makes more headers than the fast path keeps aside.
  const int64_t bigW = 96, bigH = 64;
  const Bytes bigPx = makePixels(bigW, bigH, Fill::kRandom, 42);
  const Bytes bigStream =
      imageDataOf(writeRgbaWithLibpng(bigW, bigH, bigPx, PNG_ALL_FILTERS, 1 << 16));

  struct Case {
    std::string name;
    Bytes file;
    bool fast;            // the fast path decodes it
    const Bytes* pixels;  // null: an error
  };
  Bytes cutInside = withImageData(w, h, stream, every(300, size));
  cutInside.resize(8 + 25 + 3 * (12 + 300) + 8 + 150);  // halfway into the fourth IDAT's data
  const std::vector<Case> cases = {
      {"one chunk", withImageData(w, h, stream, {kRest}), true, &px},
      {"two chunks", withImageData(w, h, stream, {size / 2, kRest}), true, &px},
      {"the zlib header alone first", withImageData(w, h, stream, {2, kRest}), true, &px},
      {"the Adler-32 alone last", withImageData(w, h, stream, {size - 4, 4}), true, &px},
      {"chunks of 7 bytes", withImageData(w, h, stream, every(7, size)), true, &px},
      {"uneven chunks with empty ones",
       withImageData(w, h, stream, {0, 1, 0, 0, 500, 3, 0, 999, 64, kRest, 0, 0}), true, &px},
      {"empty chunk first", withImageData(w, h, stream, {0, kRest}), true, &px},
      {"empty chunk last", withImageData(w, h, stream, {size / 3, kRest, 0}), true, &px},
      {"a text chunk after the image data", withImageData(w, h, stream, {100, 1000, kRest}, {text}),
       true, &px},
      {"one byte a chunk, beyond the headers kept aside",
       withImageData(bigW, bigH, bigStream, every(1, static_cast<int64_t>(bigStream.size()))),
       false, &bigPx},
      {"bad Adler-32", withImageData(w, h, badAdler, {0, size / 2, 0, kRest}), false, nullptr},
      {"bad filter type",
       withImageData(w, h, badFilter, every(250, static_cast<int64_t>(badFilter.size()))), false,
       nullptr},
      {"stream cut short", withImageData(w, h, shortStream, every(111, size - 40)), false, nullptr},
      {"file cut inside an image data chunk", cutInside, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reference = png_detail::decodePngReference(c.file.data(), c.file.size());
    ASSERT_EQ(reference.ok(), c.pixels != nullptr) << reference.error;
    if (c.pixels != nullptr) {
      ASSERT_TRUE(pixelsOf(*reference) == *c.pixels);
    }

    Bytes given = c.file;
    auto img = decodePng(given.data(), given.size(), {}, native::threadsFor(3));
    EXPECT_TRUE(given == c.file) << "the file's bytes were not put back";
    ASSERT_EQ(img.ok(), reference.ok()) << img.error;
    if (img.ok()) {
      EXPECT_TRUE(pixelsOf(*img) == pixelsOf(*reference));
    } else {
      EXPECT_EQ(img.error, reference.error);
    }

    RgbaImage fast;
    EXPECT_EQ(png_detail::decodeFastPath(given.data(), given.size(), runInOrder, &fast), c.fast);
    EXPECT_TRUE(given == c.file) << "the file's bytes were not put back by the fast path";
    if (c.fast) {
      EXPECT_TRUE(pixelsOf(fast) == *c.pixels);
    }
  }
}

// A room of the size asked for is where the image lands, whichever path decodes the file; any
// other outcome leaves the room as it was.
TEST(PngDecode, ARoomLargeEnoughIsTakenByTheImageAndLeftAsItWasOtherwise) {
  constexpr uint32_t w = 37, h = 23;
  const Bytes px = makePixels(w, h, Fill::kRandom, 11);
  const Bytes rgba = writeRgbaWithLibpng(w, h, px, PNG_ALL_FILTERS, 1 << 20);
  PngFixture rgbFixture;
  rgbFixture.width = w;
  rgbFixture.height = h;
  rgbFixture.colorType = PNG_COLOR_TYPE_RGB;
  for (size_t i = 0; i < px.size(); ++i) {
    if (i % 4 != 3) rgbFixture.samples.push_back(px[i]);
  }
  Bytes damaged = rgba;
  damaged[damaged.size() - 30] ^= 0x40;  // inside the image data
  damaged = rechecksummed(damaged);
  Bytes badCrc = rgba;
  badCrc[20] ^= 1;  // the header's width, under its checksum
  const int64_t room = pngDecodeRoom(w, h);
  ASSERT_EQ(room, (4 * w + 1) * h);
  struct Case {
    const char* name;
    Bytes file;
    int64_t roomSize;
    bool taken;
  } cases[] = {
      {"8-bit RGBA, the fast path", rgba, room, true},
      {"a larger room", rgba, room + 4096, true},
      {"image data in 1-byte chunks, left to spng",
       writeRgbaWithLibpng(w, h, px, PNG_ALL_FILTERS, 1), room, true},
      {"RGB, decoded by spng", writeWithLibpng(rgbFixture), room, true},
      {"RGB into a room of just the pixels", writeWithLibpng(rgbFixture), int64_t{w} * h * 4, true},
      {"8-bit RGBA into a room one byte short", rgba, room - 1, false},
      {"damaged image data", damaged, room, false},
      {"a broken checksum", badCrc, room, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes given = c.file;
    auto alone = decodePng(given.data(), given.size());
    auto block = allocateBytes(c.roomSize, false);
    ASSERT_TRUE(block.ok());
    const uint8_t* at = block->begin();
    auto got = decodePng(given.data(), given.size(), {}, runInOrder, &*block);
    EXPECT_TRUE(given == c.file) << "the file's bytes were not restored";
    ASSERT_EQ(got.ok(), alone.ok());
    if (!got.ok()) {
      EXPECT_EQ(got.error, alone.error);
    } else {
      EXPECT_TRUE(pixelsOf(*got) == pixelsOf(*alone));
    }
    if (c.taken) {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(got->pixels.begin(), at);
      EXPECT_EQ(got->pixels.size, int64_t{w} * h * 4);
      EXPECT_EQ(block->begin(), nullptr);
      EXPECT_EQ(block->size, 0);
    } else {
      EXPECT_EQ(block->begin(), at);
      EXPECT_EQ(block->size, c.roomSize);
    }
  }
  // A room without a block (one already taken) is never written through, whatever its size says.
  for (const Bytes* file : {&rgba, static_cast<const Bytes*>(&cases[3].file)}) {
    ByteBuffer empty;
    empty.size = room;
    Bytes given = *file;
    auto got = decodePng(given.data(), given.size(), {}, runInOrder, &empty);
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_NE(got->pixels.begin(), nullptr);
  }
  EXPECT_EQ(pngDecodeRoom(kMaxImageSide + 1, 1), 0);
  EXPECT_EQ(pngDecodeRoom(0, 5), 0);
  EXPECT_EQ(pngDecodeRoom(-1000, -1000), 0);
  EXPECT_EQ(pngDecodeRoom(100, 100, PngDecodeLimits{99, kMaxImageBytes}), 0);
}

TEST(PngDecode, LooksLikePngChecksTheSignatureOnly) {
  const Bytes good = validPng();
  EXPECT_TRUE(looksLikePng(good.data(), good.size()));
  EXPECT_TRUE(looksLikePng(good.data(), 8));
  EXPECT_FALSE(looksLikePng(good.data(), 7));
  EXPECT_FALSE(looksLikePng(nullptr, 0));
  const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  EXPECT_FALSE(looksLikePng(gif, sizeof gif));
}

}  // namespace
}  // namespace mirvane
