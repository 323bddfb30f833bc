// Pixels from the input, encoded and decoded again: the decoder must give back the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mirvane/png.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

// Input: two bytes of width (1..256), then RGBA bytes row by row; a short last row is padded
// with zeros, and at most 4096 pixels are taken.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int64_t width = 1 + ((int64_t{data[0]} << 8 | data[1]) % 256);
  data += 2;
  size -= 2;
  const int64_t pixels = static_cast<int64_t>(size / 4);
  int64_t height = pixels / width + (pixels % width != 0 ? 1 : 0);
  if (height < 1) height = 1;
  if (height > 4096 / width) height = 4096 / width;

  auto image = mirvane::makeImage(width, height, true);
  check(image.ok());
  const size_t take = static_cast<size_t>(image->pixels.size) < size
                          ? static_cast<size_t>(image->pixels.size)
                          : size;
  if (take > 0) std::memcpy(image->pixels.begin(), data, take);

  auto file = mirvane::encodePng(*image);
  check(file.ok());
  check(mirvane::looksLikePng(file->begin(), static_cast<size_t>(file->size)));
  auto back = mirvane::decodePng(file->begin(), static_cast<size_t>(file->size));
  check(back.ok());
  check(back->width == width && back->height == height);
  check(back->pixels.size == image->pixels.size);
  check(std::memcmp(back->pixels.begin(), image->pixels.begin(),
                    static_cast<size_t>(image->pixels.size)) == 0);

  // Deterministic: the same pixels give the same file.
  auto again = mirvane::encodePng(*back);
  check(again.ok() && again->size == file->size);
  check(std::memcmp(again->begin(), file->begin(), static_cast<size_t>(file->size)) == 0);
  return 0;
}
