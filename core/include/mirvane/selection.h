#pragma once
// Alpha analysis and the selection: the model that the page drives.

#include <cstdint>
#include <optional>

#include "mirvane/grid.h"
#include "mirvane/image.h"
#include "mirvane/parallel.h"
#include "mirvane/result.h"
#include "mirvane/visibility.h"

namespace mirvane {

// Tight box (image coordinates) of the pixels visible under rule (alpha > 0 by default) inside
// region, or nothing. Only the part of region inside the image counts; a region of zero width or
// height gives nothing.
std::optional<Rect> alphaBBox(const RgbaImage& image, const Rect& region,
                              const Visibility& rule = {});

// True when no pixel of region (clipped to the image) is visible under rule. Stops at the first
// visible pixel.
bool regionIsEmpty(const RgbaImage& image, const Rect& region, const Visibility& rule = {});

// Per-cell flags, one byte per lattice slot.
enum CellFlag : uint8_t { kCellSelected = 1, kCellEmpty = 2 };

// The source sheet, the image being sliced: its pixels, the current grid and per-cell flags.
// No image loaded: image.empty() and no grid.
struct SourceSheet {
  RgbaImage image;
  std::optional<Grid> grid;
  ByteBuffer flags;  // cellCount(*grid) bytes of CellFlag bits
  Visibility rule;   // which pixels the grid was read with: empty cells, trim, the export's key
};

// Replaces the image, dropping the grid and flags; recompute() follows.
void setImage(SourceSheet& model, RgbaImage image);

// Slices the grid (mode Auto: finds the sprites), marks the empty cells and selects every cell
// (less the empty ones when skipEmpty), all under the settings' visibility rule. Does nothing
// without an image. Fails when the flags cannot be allocated or the sprites cannot be found, and
// then leaves the model as it was.
Status recompute(SourceSheet& model, const GridSettings& settings, bool skipEmpty,
                 const ParallelFor& parallel = runInOrder);

void selectAll(SourceSheet& model);
void selectNone(SourceSheet& model);
void invertSelection(SourceSheet& model);
// Adds (select) or removes the cell with this index; an index with no cell changes nothing.
void setCell(SourceSheet& model, int64_t index, bool select);
// Sets the whole selection from one byte per lattice slot (nonzero: selected), as read from the
// flags' kCellSelected bits; the empty marks stay. Fails, changing nothing, unless there is
// exactly one byte per cell of the current grid.
Status setSelection(SourceSheet& model, const uint8_t* selected, int64_t count);

int64_t selectedCount(const SourceSheet& model);
int64_t emptyCount(const SourceSheet& model);
bool isSelected(const SourceSheet& model, int64_t index);

}  // namespace mirvane
