#pragma once
// Guessing the grid a sheet was drawn on, from where its visible pixels (alpha > 0) lie.
//
// Each axis is read from its profile: the number of visible pixels in each column (or row).
// Where fully transparent columns split the profile into bands, the bands are taken as one
// sprite column each, and the guess is the lattice of equal cells, one band in each, with the
// widest gaps between them; a lattice of whole tiles from the image's edge (offset 0, no
// spacing) wins when it also fits and the side is a whole number of tiles. Where no gutter
// splits the profile, or gutters part some sprites but not all, the guess is the period at
// which the profile repeats, cut where it is thinnest; one sprite across with no period makes
// the whole side one cell. Grid lines drawn into the sheet (a few columns or rows visible
// from edge to edge, the first and last among them) count as gutters.

#include "mirvane/grid.h"
#include "mirvane/image.h"
#include "mirvane/result.h"

namespace mirvane {

// The grid that explains the image: current with the fields of its mode replaced (Size: cell
// size, offset and spacing; Count: columns and rows), every other field as given. Fails with a
// message when the image is empty or fully transparent, or when no regular grid puts every
// visible pixel in a cell.
Result<GridSettings> guessGrid(const RgbaImage& image, const GridSettings& current);

}  // namespace mirvane
