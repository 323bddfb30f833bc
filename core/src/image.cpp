#include "mirvane/image.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "huge_pages.h"

namespace mirvane {

void adviseHugePages(uint8_t* p, int64_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only blocks large enough to be mapped on their own, so no other allocation shares the advice.
  // It covers the whole mapping, the allocator's header page and the last page included: advice
  // on part of it splits the mapping in three, and realloc can then no longer grow the block in
  // place of its pages (mremap refuses), so it copies it, holding both copies for a while.
  constexpr int64_t kMinSize = int64_t{32} << 20;
  constexpr uintptr_t kPage = 4096;
  if (size < kMinSize) return;
  const auto start = reinterpret_cast<uintptr_t>(p) & ~(kPage - 1);
  const auto end =
      (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(size) + kPage - 1) & ~(kPage - 1);
  madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)p;
  (void)size;
#endif
}

bool fitsImageLimits(int64_t width, int64_t height, int64_t maxSide, int64_t maxBytes) {
  // Sides are checked first, so the product stays far inside 64 bits.
  return width <= maxSide && height <= maxSide && width * height <= maxBytes / 4;
}

Error tooLargeError(std::string_view what, int64_t width, int64_t height, int64_t maxSide,
                    int64_t maxBytes) {
  return {ErrorKind::tooLarge, std::string(what) + " of " + std::to_string(width) + " × " +
                                   std::to_string(height) + " pixels is too large (limit " +
                                   std::to_string(maxSide) + " pixels a side and " +
                                   std::to_string(maxBytes / (1024 * 1024)) + " MiB of RGBA)"};
}

Result<ByteBuffer> allocateBytes(int64_t size, bool zeroed) {
  if (size < 0 || static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max()) {
    return Error{ErrorKind::outOfMemory, "cannot allocate " + std::to_string(size) + " bytes"};
  }
  // malloc(0) may return null; a one-byte block keeps "null means out of memory" true.
  size_t n = size == 0 ? 1 : static_cast<size_t>(size);
  void* p = zeroed ? std::calloc(n, 1) : std::malloc(n);
  if (p == nullptr) {
    return Error{ErrorKind::outOfMemory, "out of memory (" + std::to_string(size) + " bytes)"};
  }
  adviseHugePages(static_cast<uint8_t*>(p), size);
  ByteBuffer b;
  b.data.reset(static_cast<uint8_t*>(p));
  b.size = size;
  return b;
}

Result<RgbaImage> makeImage(int64_t width, int64_t height, bool zeroed) {
  if (width < 1 || height < 1) {
    return Error{ErrorKind::invalid,
                 "invalid image size " + std::to_string(width) + " × " + std::to_string(height)};
  }
  if (!fitsImageLimits(width, height)) return tooLargeError("image", width, height);
  auto bytes = allocateBytes(width * height * 4, zeroed);
  if (!bytes) return bytes.asError();
  RgbaImage img;
  img.width = width;
  img.height = height;
  img.pixels = std::move(*bytes);
  return img;
}

Result<RgbaImage> imageFromRgba(const uint8_t* rgba, int64_t width, int64_t height) {
  auto img = makeImage(width, height, false);
  if (!img) return img;
  std::memcpy(img->pixels.begin(), rgba, static_cast<size_t>(img->pixels.size));
  return img;
}

RowSource rowsOf(const RgbaImage& image) {
  return {image.width, image.height,
          [&image](int64_t y, int64_t, uint8_t*) -> const uint8_t* { return image.row(y); }};
}

}  // namespace mirvane
