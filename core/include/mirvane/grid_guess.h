#pragma once
// Guessing the grid a sheet was drawn on, from where its visible pixels lie (under the
// settings' visibility rule: alpha > 0 by default).
//
// Each axis is read from its profile (visible pixels per column, or row) and from where sprites
// reach across each column boundary (8-connected visible pixels on both sides). Grid lines drawn
// into the sheet (fully visible columns and rows of one width on one step, around the cells or
// only between them) give the cells between them. Otherwise the lattice of whole tiles, a pitch
// that divides the side with offset 0 and no spacing, wins whenever none of its boundaries parts
// a sprite; empty cells are fine. A lattice with offset and spacing whose cells hold whole bands
// of sprite columns wins instead when it holds more of them apart, or holds them better aligned.
// Tiles that touch are found where their boundaries cross far fewer rows than the rest, and a
// profile that only repeats at its period. A single cell of the whole image is a guess only for one
// sprite.

#include "mirvane/grid.h"
#include "mirvane/image.h"
#include "mirvane/result.h"

namespace mirvane {

// The grid that explains the image: current with the fields of its mode replaced (Size: cell
// size; Count: columns and rows) and offset and spacing in both modes, every other field as
// given; both modes slice the same cells. Fails with a message, changing nothing, in mode Auto,
// when the image is empty or fully transparent, when no regular grid explains it, or, in Count
// mode, when the grid found leaves a margin that columns and rows cannot give. Work grows linearly
// with the pixels and, per axis, at most as side × its divisors beyond a bounded search.
Result<GridSettings> guessGrid(const RgbaImage& image, const GridSettings& current);

}  // namespace mirvane
