#include "filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "simd128.h"

namespace mirvane::png_detail {
namespace {

using namespace simd;

// ---- Choosing and applying a filter ----

inline u8x16 magnitude(u8x16 v) {
  const u8x16 negated = -v;
  const auto useV = reinterpret_cast<u8x16>(v < negated);
  return (v & useV) | (negated & ~useV);
}

// Paeth's predictor on 16 bytes at once, exact in 8 bits: with pa = |b - c| and pb = |a - c|,
// pc = |(b - c) + (a - c)| is pa + pb when both differences have the same sign, else |pa - pb|.
// A sum above 255 saturates, which leaves every comparison below unchanged.
inline u8x16 select(u8x16 mask, u8x16 x, u8x16 y) {
  return (mask & x) | (~mask & y);
}

inline u8x16 absDiff(u8x16 x, u8x16 y) {
  return select(reinterpret_cast<u8x16>(x > y), x - y, y - x);
}

inline u8x16 paethPredict(u8x16 a, u8x16 b, u8x16 c) {
  const u8x16 pa = absDiff(b, c);
  const u8x16 pb = absDiff(a, c);
  const u8x16 sameSign = ~(reinterpret_cast<u8x16>(b >= c) ^ reinterpret_cast<u8x16>(a >= c));
  u8x16 sum = pa + pb;
  sum |= reinterpret_cast<u8x16>(pa > sum);
  const u8x16 pc = select(sameSign, sum, absDiff(pa, pb));
  const u8x16 useA = reinterpret_cast<u8x16>(pa <= pb) & reinterpret_cast<u8x16>(pa <= pc);
  const u8x16 useB = reinterpret_cast<u8x16>(pb <= pc);
  return select(useA, a, select(useB, b, c));
}

enum Filter : uint8_t { kSub = 1, kUp = 2, kPaeth = 4 };

// The left and upper-left neighbours of 16 bytes starting at i (zero left of the row).
inline u8x16 leftOf(const uint8_t* row, int64_t i) {
  return i == 0 ? shiftPixels1(load16(row)) : load16(row + i - 4);
}

inline uint8_t paethScalar(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

inline u8x16 filtered(Filter filter, u8x16 x, u8x16 a, u8x16 b, u8x16 c) {
  return filter == kSub ? x - a : filter == kUp ? x - b : x - paethPredict(a, b, c);
}

inline uint8_t filteredScalar(Filter filter, const uint8_t* row, const uint8_t* above, int64_t i) {
  const int a = i >= 4 ? row[i - 4] : 0;
  if (filter == kSub) return static_cast<uint8_t>(row[i] - a);
  const int b = above[i];
  const int c = i >= 4 ? above[i - 4] : 0;
  return static_cast<uint8_t>(row[i] - (filter == kUp ? b : paethScalar(a, b, c)));
}

// Sums of the magnitudes that Sub, Up and Paeth would leave, in one pass over the row: the
// usual estimate of how well a filtered row compresses.
struct Costs {
  uint64_t sub = 0, up = 0, paeth = 0;
};

inline uint64_t laneTotal(i16x8 sums) {
  uint64_t total = 0;
  for (int k = 0; k < 8; ++k) total += static_cast<uint16_t>(sums[k]);
  return total;
}

inline i16x8 magnitudePairs(u8x16 v) {
  const auto m = reinterpret_cast<i16x8>(magnitude(v));
  return (m & 0xff) + ((m >> 8) & 0xff);
}

Costs rowCosts(const uint8_t* row, const uint8_t* above, int64_t stride) {
  Costs costs;
  const int64_t vectorEnd = stride & ~int64_t{15};
  int64_t i = 0;
  while (i < vectorEnd) {
    // 16-bit lanes hold 128 steps of two magnitudes (at most 128 each) before they are emptied.
    i16x8 sub = {}, up = {}, paeth = {};
    const int64_t blockEnd = std::min(vectorEnd, i + 16 * 128);
    for (; i < blockEnd; i += 16) {
      const u8x16 x = load16(row + i), a = leftOf(row, i);
      const u8x16 b = load16(above + i), c = leftOf(above, i);
      sub += magnitudePairs(x - a);
      up += magnitudePairs(x - b);
      paeth += magnitudePairs(x - paethPredict(a, b, c));
    }
    costs.sub += laneTotal(sub);
    costs.up += laneTotal(up);
    costs.paeth += laneTotal(paeth);
  }
  for (; i < stride; ++i) {
    const auto cost = [](uint8_t v) { return static_cast<uint64_t>(std::min<int>(v, 256 - v)); };
    costs.sub += cost(filteredScalar(kSub, row, above, i));
    costs.up += cost(filteredScalar(kUp, row, above, i));
    costs.paeth += cost(filteredScalar(kPaeth, row, above, i));
  }
  return costs;
}

void writeFiltered(Filter filter, const uint8_t* row, const uint8_t* above, int64_t stride,
                   uint8_t* dst) {
  const int64_t vectorEnd = stride & ~int64_t{15};
  int64_t i = 0;
  if (filter == kSub) {
    for (; i < vectorEnd; i += 16) store16(dst + i, load16(row + i) - leftOf(row, i));
  } else {
    for (; i < vectorEnd; i += 16) {
      store16(dst + i, filtered(filter, load16(row + i), leftOf(row, i), load16(above + i),
                                leftOf(above, i)));
    }
  }
  for (; i < stride; ++i) dst[i] = filteredScalar(filter, row, above, i);
}

// ---- Reversing a filter ----
//
// The reader unfilters in place, each row's pixels a little before its filtered bytes: every
// step reads its input before it writes over bytes it has already read.

void unfilterSub(const uint8_t* src, uint8_t* dst, int64_t stride) {
  u8x16 carry = {};
  int64_t i = 0;
  for (; i + 16 <= stride; i += 16) {
    u8x16 x = load16(src + i);
    x += shiftPixels1(x);
    x += shiftPixels2(x);
    x += carry;
    store16(dst + i, x);
    carry = broadcastLastPixel(x);
  }
  for (; i < stride; ++i) dst[i] = static_cast<uint8_t>(src[i] + (i >= 4 ? dst[i - 4] : 0));
}

void unfilterUp(const uint8_t* src, uint8_t* dst, const uint8_t* prev, int64_t stride) {
  int64_t i = 0;
  for (; i + 16 <= stride; i += 16) store16(dst + i, load16(src + i) + load16(prev + i));
  for (; i < stride; ++i) dst[i] = static_cast<uint8_t>(src[i] + prev[i]);
}

void unfilterAverage(const uint8_t* src, uint8_t* dst, const uint8_t* prev, int64_t stride) {
  const i16x8 low = {255, 255, 255, 255, 255, 255, 255, 255};
  i16x8 a = {};
  for (int64_t i = 0; i < stride; i += 4) {
    const i16x8 b = prev != nullptr ? loadPixel16(prev + i) : i16x8{};
    a = (loadPixel16(src + i) + ((a + b) >> 1)) & low;
    storePixel16(dst + i, a);
  }
}

// Paeth: predict from left (a), above (b) or upper left (c), whichever is nearest a + b - c;
// ties go to a, then b.
void unfilterPaeth(const uint8_t* src, uint8_t* dst, const uint8_t* prev, int64_t stride) {
  const i16x8 low = {255, 255, 255, 255, 255, 255, 255, 255};
  i16x8 a = {}, c = {};
  for (int64_t i = 0; i < stride; i += 4) {
    const i16x8 b = loadPixel16(prev + i);
    const i16x8 pa = abs16(b - c);
    const i16x8 pb = abs16(a - c);
    const i16x8 pc = abs16(a + b - c - c);
    const i16x8 useA = (pa <= pb) & (pa <= pc);
    const i16x8 useB = pb <= pc;
    const i16x8 pred = (useA & a) | (~useA & ((useB & b) | (~useB & c)));
    a = (loadPixel16(src + i) + pred) & low;
    storePixel16(dst + i, a);
    c = b;
  }
}

}  // namespace

// Measured on sprite sheets, adding None and Average to the choice changed sizes by less than
// 0.1 %.
void filterRow(const uint8_t* row, const uint8_t* above, int64_t stride, uint8_t* dst) {
  Filter best = kSub;
  if (above != nullptr) {
    const Costs c = rowCosts(row, above, stride);
    if (c.up < c.sub && c.up <= c.paeth) {
      best = kUp;
    } else if (c.paeth < c.sub && c.paeth < c.up) {
      best = kPaeth;
    }
  }
  dst[0] = best;
  writeFiltered(best, row, above, stride, dst + 1);
}

void unfilterRow(uint8_t filter, const uint8_t* src, uint8_t* dst, const uint8_t* prev,
                 int64_t stride) {
  switch (filter) {
    case 0:
      std::memmove(dst, src, static_cast<size_t>(stride));
      break;
    case 1:
      unfilterSub(src, dst, stride);
      break;
    case 2:
      if (prev != nullptr) {
        unfilterUp(src, dst, prev, stride);
      } else {
        std::memmove(dst, src, static_cast<size_t>(stride));
      }
      break;
    case 3:
      unfilterAverage(src, dst, prev, stride);
      break;
    default:  // 4, the only other type let through
      if (prev != nullptr) {
        unfilterPaeth(src, dst, prev, stride);
      } else {
        unfilterSub(src, dst, stride);  // above and upper left are zero
      }
      break;
  }
}

}  // namespace mirvane::png_detail
