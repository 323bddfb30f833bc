/*
 * Pins down what the strict Base64 decoder accepts and the exact text of each refusal. A table
 * covers the kinds of error and which one wins when several apply; two sweeps then try every byte
 * as a symbol and every ending of a short group. The last test closes the circle with a simple
 * encoder written here, so the decoder is not checked against itself. Error texts are compared
 * whole, so rewording one in the decoder breaks these tests.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base64_decode.h"

namespace mirvane::host {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Naive reference encoder: the page's side of the contract.
std::string encode(const std::vector<uint8_t>& in) {
  std::string out;
  // Takes three bytes at a time, with zero for those past the end, so the left-over bits come out
  // as zero, as the decoder demands. The single byte 0x41 gives n = 0x410000, whose first two
  // symbols are both number 16, "Q"; the other two become "=", hence "QQ==".
  for (size_t i = 0; i < in.size(); i += 3) {
    const uint32_t b0 = in[i];
    const uint32_t b1 = i + 1 < in.size() ? in[i + 1] : 0;
    const uint32_t b2 = i + 2 < in.size() ? in[i + 2] : 0;
    const uint32_t n = (b0 << 16) | (b1 << 8) | b2;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::string decodedOrError(std::string_view text) {
  auto r = decodeBase64Strict(text);
  // Folds both outcomes into one string, so that a table row needs a single expected value.
  if (!r) return "error: " + r.error;
  return std::string(r->begin(), r->end());
}

TEST(Base64Decode, TableOfInputsAndOutcomes) {
  // 76 symbols are 19 complete groups, so the line break after them stands at offset 76.
  const std::string line76(76, 'A');
  struct Case {
    std::string input;
    std::string expected;  // decoded bytes, or "error: " + text
  };
  // The symbol in a message is its byte value in decimal, as 58 for ":", and the offset counts
  // from zero over the whole text. In "QR==" the R is symbol 17, binary 010001; its low four bits
  // belong to no byte and are not zero, so it is refused.
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA==", "ABCD"},
      // Symbols outside the alphabet, first in reading order.
      {"data:image/png;base64,iVBORw0KGgo=", "error: Invalid symbol 58, offset 4."},
      {line76 + "\n" + "QUJD", "error: Invalid symbol 10, offset 76."},
      {"QU-_", "error: Invalid symbol 45, offset 2."},
      {"QUJD QQ==", "error: Invalid symbol 32, offset 4."},
      {"Q!JDR", "error: Invalid symbol 33, offset 1."},
      // A lone invalid trailing byte is reported ahead of an earlier invalid one.
      {"QUJD\n", "error: Invalid symbol 10, offset 4."},
      {"Q!JD!", "error: Invalid symbol 33, offset 4."},
      {"QQ==\n", "error: Invalid symbol 10, offset 4."},
      // "=" where padding may not stand.
      {"QQ==QQ==", "error: Invalid symbol 61, offset 2."},
      {"QUJD=", "error: Invalid symbol 61, offset 4."},
      {"QQ===", "error: Invalid symbol 61, offset 2."},
      {"QUJ==", "error: Invalid symbol 61, offset 3."},
      {"Q===", "error: Invalid symbol 61, offset 1."},
      {"====", "error: Invalid symbol 61, offset 0."},
      {"QQ=A", "error: Invalid symbol 61, offset 2."},
      {"QUJDQQ=A", "error: Invalid symbol 61, offset 6."},
      // One symbol after the complete groups.
      {"QUJDR", "error: Invalid input length: 5"},
      {"Q", "error: Invalid input length: 1"},
      // Missing or short canonical padding.
      {"QQ", "error: Invalid padding"},
      {"QUI", "error: Invalid padding"},
      {"QQ=", "error: Invalid padding"},
      {"QUJDQQ", "error: Invalid padding"},
      {"QR", "error: Invalid padding"},  // padding is checked before the left-over bits
      // Left-over bits of the last symbol.
      {"QR==", "error: Invalid last symbol 82, offset 1."},
      {"QUJ=", "error: Invalid last symbol 74, offset 2."},
      {"QUJDQUJ=", "error: Invalid last symbol 74, offset 6."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodedOrError(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(Base64Decode, EveryByteAsASymbolIsAcceptedExactlyWhenInTheAlphabet) {
  // The counter is an int because a byte-sized one could never reach 256 and end the loop.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // The odd byte goes into the third place of a full group, where there are no left-over bits,
    // so the alphabet alone decides. "=" is not in kAlphabet and counts as refused.
    std::string text = "QUJD";
    text[2] = c;
    const bool inAlphabet = kAlphabet.find(c) != std::string_view::npos;
    auto r = decodeBase64Strict(text);
    EXPECT_EQ(r.ok(), inAlphabet) << "byte " << b;
    if (!inAlphabet) {
      // Expects the value as 0 to 255 even where char is signed, so byte 200 must not be reported
      // as a negative number.
      EXPECT_EQ(r.error, "Invalid symbol " + std::to_string(b) + ", offset 2.");
    }
  }
}

TEST(Base64Decode, ShortLastGroupsAcceptOnlyZeroLeftOverBits) {
  for (size_t x = 0; x < 64; ++x) {
    for (size_t y = 0; y < 64; ++y) {
      const std::string two = std::string{kAlphabet[x], kAlphabet[y]} + "==";
      auto r = decodeBase64Strict(two);
      // Two symbols carry 12 bits for one 8-bit byte, leaving the low four of the second: 16
      // passes, 17 does not. With x and y both 16 the byte is 64 + 1 = 65.
      ASSERT_EQ(r.ok(), (y & 15) == 0) << two;
      if (r)
        EXPECT_EQ((*r)[0], static_cast<uint8_t>((x << 2) | (y >> 4)));
      else
        EXPECT_EQ(r.error, "Invalid last symbol " +
                               std::to_string(static_cast<unsigned char>(kAlphabet[y])) +
                               ", offset 1.");
      const std::string three = std::string{'Q', kAlphabet[x], kAlphabet[y]} + "=";
      // Three symbols carry 18 bits for two bytes, leaving two bits over: "I" (8) may stand last,
      // "J" (9) may not.
      EXPECT_EQ(decodeBase64Strict(three).ok(), (y & 3) == 0) << three;
    }
  }
}

TEST(Base64Decode, RoundTripsWhatTheReferenceEncoderWrites) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // The sizes run from empty through many lengths of each remainder by three, which covers no
  // padding, "=" and "==".
  for (size_t size = 0; size < 70; ++size) {
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    auto r = decodeBase64Strict(encode(bytes));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(*r, bytes) << "size " << size;
  }
}

}  // namespace
}  // namespace mirvane::host
