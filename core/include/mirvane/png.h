#pragma once
// Exact PNG in and out. Decoding keeps every value as stored (no gamma, no colour profile);
// encoding writes 8-bit RGBA that decodes to the same bytes.

#include <cstddef>
#include <cstdint>

#include "mirvane/image.h"
#include "mirvane/result.h"

namespace mirvane {

struct PngDecodeLimits {
  int64_t maxSide = kMaxImageSide;
  int64_t maxBytes = kMaxImageBytes;  // of the decoded RGBA
};

bool looksLikePng(const uint8_t* data, size_t size);

// Any colour type and bit depth, palette with tRNS, Adam7. 16-bit channels keep their high
// byte. Errors are short texts fit to follow "Could not load image: ".
Result<RgbaImage> decodePng(const uint8_t* data, size_t size, const PngDecodeLimits& limits = {});

// 8-bit RGBA PNG of the image. Deterministic: the same pixels give the same bytes.
Result<ByteBuffer> encodePng(const RgbaImage& image);

}  // namespace mirvane
