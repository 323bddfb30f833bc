// Any bytes through the PNG decoder under tight limits. The run's malloc cap (run.sh) sits above
// these limits, so an allocation the limits should have refused shows as a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mirvane/png.h"

namespace {

constexpr mirvane::PngDecodeLimits kLimits{4096, int64_t{16} << 20};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The decoder rearranges the bytes it is given and restores them before it returns.
  std::vector<uint8_t> bytes(data, data + size);
  auto image = mirvane::decodePng(bytes.data(), size, kLimits);
  check(std::equal(bytes.begin(), bytes.end(), data));
  if (!image) {
    check(!image.error.empty());
    return 0;
  }
  check(image->width >= 1 && image->height >= 1);
  check(image->width <= kLimits.maxSide && image->height <= kLimits.maxSide);
  check(image->width * image->height * 4 <= kLimits.maxBytes);
  check(image->pixels.size == image->width * image->height * 4);
  // Touch every byte so that uninitialised or short output shows under the sanitizers.
  uint32_t sum = 0;
  for (int64_t i = 0; i < image->pixels.size; ++i) sum += image->pixels.begin()[i];
  volatile uint32_t sink = sum;
  (void)sink;
  return 0;
}
