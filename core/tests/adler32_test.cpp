#include "../src/png/adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace mirvane {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t zlibAdler(uint32_t start, const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(::adler32(start, p, static_cast<uInt>(n)));
}

struct Form {
  const char* name;
  uint32_t (*sum)(uint32_t, const uint8_t*, size_t);
};
// The one the code calls (libdeflate's natively) and the 128-bit form that wasm picks.
const Form kForms[] = {{"picked", png_detail::adler32}, {"128-bit", png_detail::adler32Vector128}};

TEST(Adler32, MatchesZlibAtEveryLengthAndAlignment) {
  // Lengths around the vector width and the 5552-byte block that the sums must not overflow,
  // and a large run; at start addresses off the vector alignment; on all-255 bytes (the largest
  // sums) and random ones; from 1 and from a running sum.
  const size_t kLarge = (size_t{1} << 20) + 5;
  std::mt19937 rng(11);
  Bytes random(kLarge + 16);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  const Bytes full(kLarge + 16, 255);
  const Bytes* const sources[] = {&random, &full};
  const size_t lengths[] = {0,    1,    15,   16,   17,    31,    5535,         5536,  5537,
                            5551, 5552, 5553, 5568, 11104, 11105, 3 * 5536 + 7, 40000, kLarge};
  for (const Form& form : kForms) {
    for (const Bytes* bytes : sources) {
      for (size_t n : lengths) {
        for (size_t offset : {0, 1, 3, 15}) {
          SCOPED_TRACE(std::string(form.name) + ", " + std::to_string(n) + " bytes at +" +
                       std::to_string(offset) + (bytes == &full ? " of 255" : " random"));
          const uint8_t* p = bytes->data() + offset;
          for (uint32_t start : {1u, 0xfff0fff0u, zlibAdler(1, bytes->data(), 999)}) {
            EXPECT_EQ(form.sum(start, p, n), zlibAdler(start, p, n));
          }
        }
      }
    }
  }
}

TEST(Adler32, CombinedSumsMatchZlibForAnySplit) {
  std::mt19937 rng(12);
  Bytes random(40000);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  const Bytes full(40000, 255);
  const Bytes* const sources[] = {&random, &full};
  for (const Bytes* bytes : sources) {
    for (size_t n : {0, 1, 15, 16, 17, 5535, 5536, 5537, 5552, 5553, 3 * 5536 + 7, 40000}) {
      for (size_t cut : {size_t{0}, n / 3, n}) {
        SCOPED_TRACE(std::to_string(n) + " bytes cut at " + std::to_string(cut) +
                     (bytes == &full ? " of 255" : " random"));
        const uint32_t first = png_detail::adler32(1, bytes->data(), cut);
        const uint32_t second = png_detail::adler32(1, bytes->data() + cut, n - cut);
        EXPECT_EQ(png_detail::adler32Combine(first, second, static_cast<int64_t>(n - cut)),
                  zlibAdler(1, bytes->data(), n));
      }
    }
  }
  // A second run longer than 32 bits can count, which zlib on wasm32 or Windows cannot take:
  // L zero bytes sum to (L mod 65521) << 16 | 1 alone, and after a run with sums s1 and s2 they
  // leave s1 and raise s2 by L * s1.
  const uint32_t first = zlibAdler(1, random.data(), 1000);
  const uint64_t length = (uint64_t{1} << 32) + 7;
  const uint64_t s1 = first & 0xffff, s2 = first >> 16, rem = length % 65521;
  const auto zeros = static_cast<uint32_t>(rem << 16 | 1);
  const auto expected = static_cast<uint32_t>((s2 + rem * s1) % 65521 << 16 | s1);
  EXPECT_EQ(png_detail::adler32Combine(first, zeros, static_cast<int64_t>(length)), expected);
}

}  // namespace
}  // namespace mirvane
