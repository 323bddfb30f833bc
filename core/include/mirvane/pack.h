#pragma once
// Sprite extraction and sheet packing.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mirvane/image.h"
#include "mirvane/result.h"
#include "mirvane/selection.h"

namespace mirvane {

// One pack holds at most this many sprites and this many bytes of sheets in all, so that a
// mistyped grid (1 x 1 cells over a big sheet) or a huge margin with one sprite per sheet gives
// an error instead of exhausting memory while the preview is rebuilt.
inline constexpr int64_t kMaxSprites = int64_t{1} << 20;  // 1,048,576 sprites
inline constexpr int64_t kMaxPackBytes = kMaxImageBytes;  // 1 GiB of RGBA over all sheets

// Repack controls, each already read through num() with its minimum.
struct PackSettings {
  int64_t outCols = 8;
  int64_t padding = 0;
  int64_t margin = 0;
  int64_t maxPerSheet = 0;
  bool trim = false;
  bool pot = false;
};

struct Sprite {
  std::string name;  // "r{row}_c{col}"
  int64_t row = 0;
  int64_t col = 0;
  int64_t sx = 0;
  int64_t sy = 0;
  int64_t sw = 0;
  int64_t sh = 0;
};

struct Frame {
  std::string name;
  Rect frame;  // in the sheet
  int64_t row = 0;
  int64_t col = 0;
  Rect source;  // in the source image
};

struct Sheet {
  RgbaImage canvas;
  int64_t width = 0;
  int64_t height = 0;
  std::vector<Frame> frames;  // packing order = ascending cell index
};

// Selected cells in ascending index order; with trim, each cut to its alpha box and empty
// cells left out.
std::vector<Sprite> selectedSprites(const SheetModel& model, bool trim);

// Smallest power of two >= n (1 for n <= 1). Unsigned so that it cannot overflow: the result
// for any int64_t is at most 2^63.
uint64_t nextPow2(int64_t n);

// The layout of one sheet without its pixels: size after rounding and frames. Fails, naming
// the size and the limit, when the sheet would exceed kMaxImageSide or kMaxImageBytes.
struct SheetLayout {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<Frame> frames;
};
Result<SheetLayout> layoutSheet(std::span<const Sprite> sprites, const PackSettings& settings);

// Lays out and copies the sprites out of source. sprites must not be empty.
Result<Sheet> packSheet(const RgbaImage& source, std::span<const Sprite> sprites,
                        const PackSettings& settings);

// Every sheet's layout for the current selection, in order, without pixels: the sheets that
// buildSheets paints, failing where it fails for their size.
Result<std::vector<SheetLayout>> layoutSheets(const SheetModel& model,
                                              const PackSettings& settings);

// Paints the part of a laid-out sheet inside window (sheet pixels, lying within the sheet) into
// out, window.w * 4 bytes a row, top row first: the sprites' pixels from source, every other
// pixel transparent. Painting the whole sheet gives the pixels packSheet makes.
void paintWindow(const RgbaImage& source, const SheetLayout& layout, const Rect& window,
                 uint8_t* out);

// Every sheet for the current selection: empty when no sprite results. Fails when a sheet is
// too large or memory runs out; then nothing is returned.
Result<std::vector<Sheet>> buildSheets(const SheetModel& model, const PackSettings& settings);

}  // namespace mirvane
