/*
 * Encodes bytes as padded base64 text. base64Encode sizes a string with base64EncodedSize and lets
 * base64EncodeTo fill it in place; a direct caller of base64EncodeTo must supply that much room
 * itself, and gets no terminating zero. Whole triples go through a table of character pairs built
 * at compile time, and the last one or two bytes through the alphabet itself.
 */
#include "mirvane/base64.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace mirvane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit group, so the main loop does two lookups per
// three input bytes.
struct PairTable {
  std::array<uint16_t, 4096> pairs{};
  constexpr PairTable() {
    for (int i = 0; i < 4096; ++i) {
      // Stored in memory order: first character in the lower address.
      const auto first = static_cast<uint8_t>(kAlphabet[i >> 6]);
      const auto second = static_cast<uint8_t>(kAlphabet[i & 63]);
      pairs[static_cast<size_t>(i)] = static_cast<uint16_t>(first | second << 8);
    }
  }
};

constexpr PairTable kPairs;

// The group must be below 4096. Shifts, not a memory copy, split the pair, so the order holds on
// any byte order: group 1 is stored as 0x4241 and comes out as "AB".
inline void putPair(char* out, uint32_t group) {
  const uint16_t v = kPairs.pairs[group];
  out[0] = static_cast<char>(v & 0xff);
  out[1] = static_cast<char>(v >> 8);
}

}  // namespace

int64_t base64EncodedSize(int64_t n) {
  // Rounds up to whole triples: 4 bytes give 6 / 3 * 4 = 8 characters.
  return n <= 0 ? 0 : (n + 2) / 3 * 4;
}

void base64EncodeTo(const uint8_t* data, size_t size, char* out) {
  size_t i = 0;
  // Four triples (12 bytes) at a time: 16 characters.
  for (; i + 12 <= size; i += 12) {
    for (int k = 0; k < 4; ++k) {
      const uint8_t* s = data + i + 3 * k;
      const uint32_t v = uint32_t{s[0]} << 16 | uint32_t{s[1]} << 8 | s[2];
      putPair(out, v >> 12);
      putPair(out + 2, v & 0xfff);
      out += 4;
    }
  }
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    putPair(out, v >> 12);
    putPair(out + 2, v & 0xfff);
    out += 4;
  }
  const size_t rest = size - i;
  if (rest == 1) {
    const uint32_t v = uint32_t{data[i]} << 16;
    // The 8 bits fill one character and the top two bits of the next: 0xFF gives 63 and 48, so
    // "/w==".
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = '=';
    out[3] = '=';
  } else if (rest == 2) {
    const uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8;
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = '=';
  }
}

std::string base64Encode(const uint8_t* data, size_t size) {
  std::string text(static_cast<size_t>(base64EncodedSize(static_cast<int64_t>(size))), '\0');
  base64EncodeTo(data, size, text.data());
  return text;
}

}  // namespace mirvane
