/*
 * Paints a sheet cell by cell into one RGBA image, encodes it with libpng into a byte vector, and
 * can keep the result on disk between runs. The cell painters draw from a seeded Rng, so adding,
 * dropping or reordering a draw changes the pixels that follow in that cell. A cached file is
 * returned without comparing it to the painters, so a change to them shows up only once the cache
 * folder is cleared.
 */
#include "sheet_maker.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace mirvane::bench {
namespace {

// SplitMix64: the same numbers on every platform and compiler, seeded per cell.
struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Both ends are included and hi must not be below lo: range(1, 3) takes next() % 3, which is
  // 0..2, and adds 1.
  int range(int lo, int hi) { return lo + static_cast<int>(next() % uint64_t(hi - lo + 1)); }
  // The top 24 bits fit a float's significand exactly, so the result stays below 1.
  float unit() { return static_cast<float>(next() >> 40) / static_cast<float>(1 << 24); }
};

uint8_t clampByte(float v) {
  return static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
}

// The easy sheet's sprite: a rectangle inset 4..12 px, random red and green, blue from the
// position, translucent only on its one-pixel border.
void easyCell(RgbaImage& img, int64_t x0, int64_t y0, uint64_t variant) {
  Rng rng{variant * 7919 + 1};
  // Variants 0 to 8 give insets 4 to 12, then the cycle restarts: variant 10 gives 5, a sprite 54
  // pixels wide.
  const int inset = 4 + static_cast<int>(variant % 9);
  for (int y = inset; y < kSheetCell - inset; ++y) {
    uint8_t* p = img.row(y0 + y) + x0 * 4;
    for (int x = inset; x < kSheetCell - inset; ++x) {
      const bool edge =
          x == inset || x == kSheetCell - inset - 1 || y == inset || y == kSheetCell - inset - 1;
      p[x * 4 + 0] = static_cast<uint8_t>(rng.next());
      p[x * 4 + 1] = static_cast<uint8_t>(rng.next());
      p[x * 4 + 2] = static_cast<uint8_t>(x * y);
      // The border's alpha starts at 1, so no border pixel vanishes and the sprite's outline stays
      // a full rectangle.
      p[x * 4 + 3] = edge ? static_cast<uint8_t>(rng.range(1, 255)) : 255;
    }
  }
}

struct Ellipse {
  float cx, cy, rx, ry;
  // Approximate signed distance in pixels, positive inside.
  float depth(float x, float y) const {
    // The scaled distance is 1 on the outline. Multiplying by the smaller radius makes it exact
    // only along that axis: with radii 10 and 20, a point halfway out along either axis gets depth
    // 5.
    const float dx = (x - cx) / rx, dy = (y - cy) / ry;
    return (1.f - std::sqrt(dx * dx + dy * dy)) * std::min(rx, ry);
  }
};

// A rendered-looking sprite: a body of one to three ellipses, a two-colour gradient with
// light from the top left, per-pixel noise, a 1.5 px anti-aliased rim, and the colour carried
// on for a few pixels under alpha 0 outside it (as painting tools leave it).
void heavySprite(RgbaImage& img, int64_t x0, int64_t y0, Rng& rng) {
  Ellipse parts[3];
  const int count = rng.range(1, 3);
  for (int i = 0; i < count; ++i) {
    // Braces evaluate their items left to right, so each draw lands in the same field on every
    // compiler; function arguments would not promise that.
    parts[i] = {static_cast<float>(rng.range(22, 42)), static_cast<float>(rng.range(20, 44)),
                static_cast<float>(rng.range(8, 22)), static_cast<float>(rng.range(8, 24))};
  }
  float from[3], to[3];
  for (int c = 0; c < 3; ++c) {
    from[c] = static_cast<float>(rng.range(30, 255));
    to[c] = static_cast<float>(rng.range(0, 200));
  }
  const float angle = rng.unit() * 6.2831853f;
  // Dividing by 64 spreads the gradient over one cell: at angle 0, t runs from about 0.01 at the
  // left edge to 0.99 at the right.
  const float gx = std::cos(angle) / 64.f, gy = std::sin(angle) / 64.f;
  const int noise = rng.range(5, 10);
  const bool translucent = rng.range(0, 9) == 0;
  const float bodyAlpha = translucent ? static_cast<float>(rng.range(80, 200)) : 255.f;
  const float fringe = static_cast<float>(rng.range(1, 4));  // colour kept under alpha 0

  for (int y = 0; y < kSheetCell; ++y) {
    uint8_t* row = img.row(y0 + y) + x0 * 4;
    for (int x = 0; x < kSheetCell; ++x) {
      const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
      float depth = -1e9f;
      // The greatest depth gives the union of the ellipses, so no rim shows where they overlap.
      for (int i = 0; i < count; ++i) depth = std::max(depth, parts[i].depth(fx, fy));
      if (depth < -fringe) continue;
      const float t = std::clamp(0.5f + (fx - 32.f) * gx + (fy - 32.f) * gy, 0.f, 1.f);
      const float light = 1.15f - 0.006f * (fx + fy) + 0.02f * std::min(depth, 6.f);
      uint8_t* p = row + x * 4;
      for (int c = 0; c < 3; ++c) {
        const float base = from[c] + (to[c] - from[c]) * t;
        p[c] = clampByte(base * light + static_cast<float>(rng.range(-noise, noise)));
      }
      // Depth 0 gives coverage 0.5, alpha 128 on an opaque body. Coverage reaches 0 at depth
      // -0.75, and since fringe is at least 1, the pixels beyond that still get colour.
      const float coverage = std::clamp((depth + 0.75f) / 1.5f, 0.f, 1.f);
      p[3] = clampByte(coverage * bodyAlpha);
    }
  }
}

// An empty cell; one in two keeps junk under alpha 0: an erased sprite's noisy colour block.
void heavyEmptyCell(RgbaImage& img, int64_t x0, int64_t y0, Rng& rng) {
  if (rng.range(0, 1) == 0) return;
  const int left = rng.range(0, 24), top = rng.range(0, 24);
  // These ends are exclusive, so the block is at least 16 pixels each way and cannot leave the
  // cell.
  const int right = rng.range(40, 64), bottom = rng.range(40, 64);
  const int base[3] = {rng.range(0, 255), rng.range(0, 255), rng.range(0, 255)};
  for (int y = top; y < bottom; ++y) {
    uint8_t* row = img.row(y0 + y) + x0 * 4;
    for (int x = left; x < right; ++x) {
      for (int c = 0; c < 3; ++c) {
        row[x * 4 + c] = static_cast<uint8_t>(std::clamp(base[c] + rng.range(-8, 8), 0, 255));
      }
    }
  }
}

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// libpng needs a real function here: given null, it would fall back to its own flush, which treats
// the io pointer as a FILE.
void flushNothing(png_structp) {}

}  // namespace

const char* sheetName(SheetKind kind) {
  return kind == SheetKind::kEasy ? "easy" : "heavy";
}

RgbaImage makeSheetPixels(SheetKind kind, int64_t side) {
  auto made = makeImage(side, side, true);
  if (!made) {
    std::fprintf(stderr, "sheet: %s\n", made.error.c_str());
    std::abort();
  }
  RgbaImage img = std::move(*made);
  const int64_t cells = side / kSheetCell;
  for (int64_t r = 0; r < cells; ++r) {
    for (int64_t c = 0; c < cells; ++c) {
      const int64_t x0 = c * kSheetCell, y0 = r * kSheetCell;
      if (kind == SheetKind::kEasy) {
        // Row 1, column 3 sums to 4, so it is painted, with variant 10. Equal variants give
        // identical sprites.
        if ((r + c) % 4 == 0) easyCell(img, x0, y0, static_cast<uint64_t>((r * 7 + c) % 16));
        continue;
      }
      // The seed uses the cell's index in the sheet, so below the first row the same position
      // looks different at another side length.
      Rng rng{static_cast<uint64_t>(r * cells + c) * 0x100000001b3ULL + 17};
      if (rng.range(0, 4) == 0) {
        heavyEmptyCell(img, x0, y0, rng);
      } else {
        heavySprite(img, x0, y0, rng);
      }
    }
  }
  return img;
}

std::vector<uint8_t> makeSheetPng(SheetKind kind, int64_t side) {
  const RgbaImage img = makeSheetPixels(kind, side);
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(static_cast<size_t>(img.height));
  for (int64_t y = 0; y < img.height; ++y) rows[y] = const_cast<png_bytep>(img.row(y));
  // libpng reports errors by jumping back here. The vectors and the image are built earlier, so
  // the jump skips no destructor in this function, and the empty result tells the caller of the
  // failure.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, appendBytes, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height),
               8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The easy sheet keeps its rows unfiltered; the heavy one takes every libpng default.
  if (kind == SheetKind::kEasy) png_set_filter(png, 0, PNG_FILTER_NONE);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<uint8_t> cachedSheetPng(SheetKind kind, const std::string& folder) {
  // The name states the default side that makeSheetPng(kind) uses below; the two must change
  // together.
  const std::string path = folder + "/sheet-" + sheetName(kind) + "-8192.png";
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>()};
      // An empty file counts as missing, and the sheet is made again.
      if (!bytes.empty()) return bytes;
    }
  }
  std::vector<uint8_t> bytes = makeSheetPng(kind);
  const std::string partial = path + ".part";
  std::ofstream out(partial, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Renaming only after a good close keeps a half-written sheet from appearing under the final
  // name. If saving fails, the caller still gets the bytes.
  if (out) std::rename(partial.c_str(), path.c_str());
  return bytes;
}

}  // namespace mirvane::bench
