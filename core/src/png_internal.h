#pragma once
// What the PNG reader and writer share, and the decoder's reference path for tests.

#include <cstddef>
#include <cstdint>
#include <string>

#include "mirvane/png.h"

namespace mirvane::png_detail {

inline constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
inline constexpr int64_t kPngMaxSide = 0x7fffffff;  // the format's own limit on width and height

inline uint32_t readBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline void writeBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline std::string sizeText(int64_t w, int64_t h) {
  return std::to_string(w) + " × " + std::to_string(h);
}

// Asks the kernel for huge pages on a big fresh block: one fault per 2 MiB instead of one per
// 4 KiB on first touch. A no-op elsewhere and for small blocks.
void adviseHugePages(uint8_t* p, int64_t size);

// Every image through libspng alone, without the fast path: the reference the fast path must
// match pixel for pixel and error for error.
Result<RgbaImage> decodePngReference(const uint8_t* data, size_t size,
                                     const PngDecodeLimits& limits = {});

// Reverses the row filters of 8-bit RGBA scanlines in place: `buffer` holds height rows of a
// filter byte and width * 4 bytes; afterwards it starts with the height rows of pixels. False
// for a filter type beyond 4, with the buffer's content unspecified.
bool unfilterRgba8(uint8_t* buffer, int64_t width, int64_t height);

// How encodePng compresses: it picks one per image; tests take each in turn.
enum class EncodeWay { kChosen, kLzWhole, kLzBands, kRunsBands };
Result<ByteBuffer> encodePngWay(const RgbaImage& image, EncodeWay way);

}  // namespace mirvane::png_detail
