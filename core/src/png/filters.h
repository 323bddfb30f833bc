#pragma once
// The row filters of 8-bit RGBA scanlines (4 bytes a pixel), in 128-bit vectors: chosen and
// applied for writing, reversed for reading.

#include <cstdint>

namespace mirvane::png_detail {

// One scanline into dst (1 + stride bytes): the filter byte, then the row filtered by whichever
// of Sub, Up and Paeth leaves the smallest magnitudes. above is null for the first row, which
// takes Sub.
void filterRow(const uint8_t* row, const uint8_t* above, int64_t stride, uint8_t* dst);

// Reverses filter type `filter` (0 to 4) of one scanline's bytes src into dst; prev is the row
// above, already reversed, or null for the first row. dst may lie before src in the same buffer:
// each byte is read before any byte at or after it is written.
void unfilterRow(uint8_t filter, const uint8_t* src, uint8_t* dst, const uint8_t* prev,
                 int64_t stride);

}  // namespace mirvane::png_detail
