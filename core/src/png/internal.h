#pragma once
// What the PNG reader and writer share, and the decoder's reference path for tests.

#include <cstddef>
#include <cstdint>
#include <string>

#include "../huge_pages.h"
#include "chunks.h"
#include "mirvane/parallel.h"
#include "mirvane/png.h"

namespace mirvane::png_detail {

inline std::string sizeText(int64_t w, int64_t h) {
  return std::to_string(w) + " × " + std::to_string(h);
}

// Every image through libspng alone, without the fast path: the reference the fast path must
// match pixel for pixel and error for error.
Result<RgbaImage> decodePngReference(const uint8_t* data, size_t size,
                                     const PngDecodeLimits& limits = {});

// The fast path alone, with the default limits and without the chunk checksum walk that
// decodePng does first: true when it decoded the file (8-bit RGBA, not interlaced, sound image
// data), false when decodePng would fall back to libspng.
bool decodeFastPath(uint8_t* data, size_t size, const ParallelFor& parallel, RgbaImage* out);

// Writes one byte per 4 KiB page of a fresh block, in bands of pages spread over the tasks: the
// kernel zeroes each fresh page on first touch, and this spreads that cost over the threads.
void touchPages(uint8_t* p, int64_t size, const ParallelFor& parallel);

// Reverses the row filters of 8-bit RGBA scanlines in place: `buffer` holds height rows of a
// filter byte and width * 4 bytes; afterwards it starts with the height rows of pixels. False,
// with the buffer untouched, for a filter type beyond 4. Runs of rows that start with a None or
// Sub row go to separate tasks, about segmentRows rows each (0: about 4 MiB of pixels). When
// `adler` is given it receives the Adler-32 of the scanlines as they were (filtered).
bool unfilterRgba8(uint8_t* buffer, int64_t width, int64_t height,
                   const ParallelFor& parallel = runInOrder, int64_t segmentRows = 0,
                   uint32_t* adler = nullptr);

// How encodePng compresses: it picks one per image; tests take each in turn.
enum class EncodeWay { kChosen, kLz, kRuns };
Result<ByteBuffer> encodePngWay(const RgbaImage& image, EncodeWay way,
                                const ParallelFor& parallel = runInOrder);

}  // namespace mirvane::png_detail
