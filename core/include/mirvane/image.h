#pragma once
// Pixel buffers: 8-bit RGBA, row-major from the top-left, alpha not premultiplied.
// Big buffers come from malloc/calloc so that running out of memory is a returned error,
// never an exception or an abort (the WebAssembly build has no exceptions).

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "mirvane/result.h"

namespace mirvane {

// Largest image the model makes or accepts, for sources and packed sheets alike.
// Sides stay far below 2^31 (PNG's limit) and bytes below 1 GiB so that a source, a sheet and
// its encoded file fit together in wasm32's 4 GiB.
inline constexpr int64_t kMaxImageSide = int64_t{1} << 20;   // 1,048,576 pixels
inline constexpr int64_t kMaxImageBytes = int64_t{1} << 30;  // 1 GiB of RGBA

// True when width × height (neither negative) is within the limits: no side above maxSide and
// no more than maxBytes of RGBA. The one test of them, for sources, decoded files and sheets.
bool fitsImageLimits(int64_t width, int64_t height, int64_t maxSide = kMaxImageSide,
                     int64_t maxBytes = kMaxImageBytes);

// The one wording for an image over the size limits, source or packed sheet alike:
// "<what> of W × H pixels is too large (limit S pixels a side and B MiB of RGBA)".
Error tooLargeError(std::string_view what, int64_t width, int64_t height,
                    int64_t maxSide = kMaxImageSide, int64_t maxBytes = kMaxImageBytes);

// An integer rectangle in image pixels.
struct Rect {
  int64_t x = 0;
  int64_t y = 0;
  int64_t w = 0;
  int64_t h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

// An owned byte buffer of a known size. Move-only; a buffer moved from is empty, its size 0.
struct ByteBuffer {
  std::unique_ptr<uint8_t[], FreeDeleter> data;
  int64_t size = 0;

  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept
      : data(std::move(other.data)), size(std::exchange(other.size, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    data = std::move(other.data);
    size = std::exchange(other.size, 0);
    return *this;
  }

  uint8_t* begin() { return data.get(); }
  const uint8_t* begin() const { return data.get(); }
};

// Allocates size bytes (zero-filled when zeroed); fails with a message when memory runs out
// or size is negative or beyond what this platform's size_t can address. Big blocks are first
// touched a huge page at a time where the system offers them.
Result<ByteBuffer> allocateBytes(int64_t size, bool zeroed);

struct RgbaImage {
  int64_t width = 0;
  int64_t height = 0;
  ByteBuffer pixels;  // width * height * 4 bytes

  bool empty() const { return width == 0 || height == 0; }
  int64_t stride() const { return width * 4; }
  uint8_t* row(int64_t y) { return pixels.begin() + y * stride(); }
  const uint8_t* row(int64_t y) const { return pixels.begin() + y * stride(); }
  const uint8_t* at(int64_t x, int64_t y) const { return row(y) + x * 4; }
};

// Checks width and height against kMaxImageSide and kMaxImageBytes (the message names the sizes
// and the limit), then allocates. zeroed gives fully transparent pixels.
Result<RgbaImage> makeImage(int64_t width, int64_t height, bool zeroed = true);

// An image's rows, made on demand where they are not stored (a packed sheet is painted from its
// source band by band as it is written). rows(y, count, scratch) gives rows [y, y + count), each
// width * 4 bytes, one after the other: the stored rows, or those rows painted into scratch, which
// has room for them. Called from any thread, also at once with different scratch.
struct RowSource {
  int64_t width = 0;
  int64_t height = 0;
  std::function<const uint8_t*(int64_t y, int64_t count, uint8_t* scratch)> rows;
};

// The rows of a stored image, read in place; the image must outlive the source.
RowSource rowsOf(const RgbaImage& image);

// Wraps a copy of existing RGBA bytes (width * height * 4 of them), e.g. pixels that the web
// view decoded. Same limits as makeImage.
Result<RgbaImage> imageFromRgba(const uint8_t* rgba, int64_t width, int64_t height);

}  // namespace mirvane
