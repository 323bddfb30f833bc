#include "adler32.h"

#include <libdeflate.h>

#include <algorithm>

#include "simd128.h"

namespace mirvane::png_detail {
namespace {

using namespace simd;

// The Adler-32 modulus: the largest prime below 2^16.
constexpr uint32_t kAdlerBase = 65521;

}  // namespace

uint32_t adler32(uint32_t adler, const uint8_t* p, size_t n) {
#ifdef __wasm__
  return adler32Vector128(adler, p, n);
#else
  return libdeflate_adler32(adler, p, n);
#endif
}

uint32_t adler32Vector128(uint32_t adler, const uint8_t* p, size_t n) {
  using u16x8 = uint16_t __attribute__((vector_size(16)));
  // 5552 bytes is the most that keeps the sums within 32 bits before the modulus (zlib's NMAX);
  // a whole number of vectors below it.
  constexpr size_t kBlock = 5552 / 16 * 16;
  const u16x8 weightsLow = {16, 15, 14, 13, 12, 11, 10, 9};
  const u16x8 weightsHigh = {8, 7, 6, 5, 4, 3, 2, 1};
  // Adjacent 16-bit lanes added into 32-bit lanes.
  const auto pairs = [](u16x8 v) {
    const u32x4 w = reinterpret_cast<u32x4>(v);
    return (w & 0xffff) + (w >> 16);
  };
  const auto total = [](u32x4 v) { return uint64_t{v[0]} + v[1] + v[2] + v[3]; };
  uint32_t s1 = adler & 0xffff, s2 = adler >> 16;
  while (n >= 16) {
    const size_t block = std::min(n, kBlock) / 16 * 16;
    // Per vector k of K: byte i weighs 16 * (K - 1 - k) + (16 - i) in s2. The first part is 16
    // times the sum, over the vectors, of the bytes before each (carried); the second, weights.
    u32x4 sum = {}, carried = {}, weighted = {};
    for (size_t i = 0; i < block; i += 16) {
      const u8x16 v = load16(p + i);
      const u16x8 low =
          __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7), u16x8);
      const u16x8 high = __builtin_convertvector(
          __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15), u16x8);
      carried += sum;
      sum += pairs(low + high);
      weighted += pairs(low * weightsLow + high * weightsHigh);
    }
    s2 = static_cast<uint32_t>((s2 + uint64_t{s1} * block + 16 * total(carried) + total(weighted)) %
                               kAdlerBase);
    s1 = static_cast<uint32_t>((s1 + total(sum)) % kAdlerBase);
    p += block;
    n -= block;
  }
  for (size_t i = 0; i < n; ++i) {
    s1 += p[i];
    s2 += s1;
  }
  return (s2 % kAdlerBase) << 16 | (s1 % kAdlerBase);
}

uint32_t adler32Combine(uint32_t first, uint32_t second, int64_t secondLength) {
  const uint64_t rem = static_cast<uint64_t>(secondLength) % kAdlerBase;
  const uint64_t a1 = first & 0xffff, b1 = first >> 16, a2 = second & 0xffff, b2 = second >> 16;
  // The second part's sums, started from first instead of 1: a = a1 + a2 - 1 and
  // b = b1 + b2 + rem * (a1 - 1), all modulo the base.
  const uint64_t a = (a1 + a2 + kAdlerBase - 1) % kAdlerBase;
  const uint64_t b = (b1 + b2 + rem * (a1 + kAdlerBase - 1)) % kAdlerBase;
  return static_cast<uint32_t>(b << 16 | a);
}

}  // namespace mirvane::png_detail
