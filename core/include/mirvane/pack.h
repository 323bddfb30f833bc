#pragma once
// Sprite extraction and sheet packing.

#include <cstdint>
#include <string>
#include <vector>

#include "mirvane/image.h"
#include "mirvane/parallel.h"
#include "mirvane/result.h"
#include "mirvane/selection.h"
#include "mirvane/tight_pack.h"

namespace mirvane {

// One pack holds at most this many sprites and this many bytes of sheets in all, so that a
// mistyped grid (1 x 1 cells over a big sheet) or a huge margin with one sprite per sheet gives
// an error instead of exhausting memory while the preview is rebuilt.
inline constexpr int64_t kMaxSprites = int64_t{1} << 20;  // 1,048,576 sprites
inline constexpr int64_t kMaxPackBytes = kMaxImageBytes;  // 1 GiB of RGBA over all sheets

// How sprites are laid on a sheet: Grid, in aligned columns and rows in cell order; Tight,
// wherever the tight packer puts them (tight_pack.h), under a limit on a sheet's side.
enum class PackLayout { Grid, Tight };

// Repack controls, each already read through readNumberField() with its minimum.
struct PackSettings {
  int64_t outCols = 8;  // Grid only
  int64_t padding = 0;
  int64_t margin = 0;
  int64_t maxPerSheet = 0;
  bool trim = false;
  bool pot = false;
  // Pixels by which each sprite's edge is repeated outward into its slot; the slot grows by
  // twice this on each axis while the frame stays on the sprite's own pixels.
  int64_t extrude = 0;
  // Sprites of one sheet whose pixels are identical share one slot.
  bool mergeDuplicates = false;
  PackLayout layout = PackLayout::Grid;
  int64_t maxSize = kDefaultMaxSheetSize;  // Tight only: the longest side a sheet may have
  friend bool operator==(const PackSettings&, const PackSettings&) = default;
};

// The name of the sprite cut from the cell at row, col: "r{row}_c{col}".
std::string spriteName(int64_t row, int64_t col);

struct Frame {
  std::string name;  // spriteName(row, col)
  Rect frame;        // in the sheet
  int64_t row = 0;
  int64_t col = 0;
  Rect source;  // in the source image
  // The pixels of an earlier frame of the same sheet, sharing its rectangle: painted once.
  bool shared = false;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// The layout of one sheet without its pixels: size after rounding and frames.
struct SheetLayout {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<Frame> frames;  // packing order = ascending cell index
  int64_t extrude = 0;        // each frame's edge pixels repeat this far around it
  // The rule the source was read with: pixels it counts as background are painted with alpha 0
  // and their colour kept; no other pixel changes.
  Visibility background;
  // Tight only: the sheet holds one sprite larger than the limit on a sheet's side.
  bool oversized = false;
  // Frames that share an earlier frame's rectangle (shared set): the slots merging saved.
  int64_t sharedCount() const;
  friend bool operator==(const SheetLayout&, const SheetLayout&) = default;
};

// A laid-out sheet with its pixels. The layout outlives the pixels where a caller frees the
// canvas once it is encoded, so its size stays readable without them.
struct Sheet : SheetLayout {
  RgbaImage canvas;
};

// Every sheet's layout for the current selection, in order, without pixels: the sheets that
// buildSheets paints, failing where it fails for their size.
Result<std::vector<SheetLayout>> layoutSheets(const SourceSheet& model,
                                              const PackSettings& settings,
                                              const ParallelFor& parallel = runInOrder);

// Paints the part of a laid-out sheet inside window (sheet pixels, lying within the sheet) into
// out, window.w * 4 bytes a row, top row first: the sprites' pixels from source, each sprite's
// nearest edge pixel over its extruded border, every other pixel transparent; background pixels
// (layout.background) with alpha 0. Painting the whole
// sheet gives the pixels buildSheets makes.
void paintWindow(const RgbaImage& source, const SheetLayout& layout, const Rect& window,
                 uint8_t* out);

// The rows of a laid-out sheet, painted from source as they are asked for (paintWindow's pixels),
// so that a sheet is written without its whole canvas. source and layout must outlive it.
RowSource sheetRows(const RgbaImage& source, const SheetLayout& layout);

// Every sheet for the current selection: empty when no sprite results. Fails when a sheet is
// too large or memory runs out; then nothing is returned.
Result<std::vector<Sheet>> buildSheets(const SourceSheet& model, const PackSettings& settings,
                                       const ParallelFor& parallel = runInOrder);

}  // namespace mirvane
