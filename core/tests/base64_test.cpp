/*
 * Checks the base64 encoder against known vectors, a slow bitwise encoder written here, and a
 * buffer with marked bytes after the output. The encoder is reached through base64Encode, which
 * returns a string, and base64EncodeTo, which fills the caller's memory.
 */
#include "mirvane/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace mirvane {
namespace {

std::string encode(const std::string& s) {
  return base64Encode(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : vectors) {
    // The size is computed without encoding, so it must count the padding too: 4 bytes give 8
    // characters, not 6.
    EXPECT_EQ(encode(in), out) << in;
    EXPECT_EQ(base64EncodedSize(static_cast<int64_t>(std::string(in).size())),
              static_cast<int64_t>(std::string(out).size()));
  }
}

TEST(Base64, UsesThePlusAndSlashAlphabet) {
  // In groups of six bits these bytes are 62, 63, 62, 63, the two values at which the URL-safe
  // alphabet differs.
  const uint8_t high[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64Encode(high, 3), "+/+/");
  const uint8_t all[] = {0xff, 0xff, 0xff, 0x00, 0x00, 0x00};
  EXPECT_EQ(base64Encode(all, 6), "////AAAA");
}

// A bit-by-bit reference: six bits per character, '=' to a multiple of four.
std::string naiveBase64(const std::vector<uint8_t>& in) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  const size_t bits = in.size() * 8;
  for (size_t b = 0; b < bits; b += 6) {
    int v = 0;
    for (size_t k = b; k < b + 6; ++k) {
      // Bits past the end count as 0. For "f" (01100110) the groups are 011001 = 25, 'Z', and 10
      // filled up to 100000 = 32, 'g'; the padding then makes "Zg==".
      const int bit = k < bits ? (in[k / 8] >> (7 - k % 8)) & 1 : 0;
      v = v << 1 | bit;
    }
    out += alphabet[v];
  }
  while (out.size() % 4 != 0) out += '=';
  return out;
}

TEST(Base64, MatchesABitwiseReferenceAtEveryLength) {
  // A fixed seed, so a failing length fails again with the same bytes.
  std::mt19937 rng(5);
  // Lengths around the 12-byte blocks of the fast path and its tails, and one long run.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  // 8333 blocks of 12 bytes with 7 left over, so the long run ends in a tail as well.
  lengths.push_back(100003);
  for (size_t n : lengths) {
    std::vector<uint8_t> in(n);
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    const std::string fast = base64Encode(in.data(), in.size());
    ASSERT_EQ(fast, naiveBase64(in)) << "length " << n;
    EXPECT_EQ(fast.find('\n'), std::string::npos);
  }
}

TEST(Base64, EncodeToWritesExactlyTheEncodedSize) {
  const uint8_t in[] = {1, 2, 3, 4, 5};
  // Five bytes encode to 8 characters; the other 8 marks must survive, so not even a terminating
  // zero may be written.
  std::string buf(16, '#');
  base64EncodeTo(in, sizeof in, buf.data());
  EXPECT_EQ(buf, "AQIDBAU=########");
}

}  // namespace
}  // namespace mirvane
