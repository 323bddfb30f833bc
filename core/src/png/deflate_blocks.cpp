#include "deflate_blocks.h"

#include <cstring>

namespace mirvane::png_detail {
namespace {

// Reads bits from the lowest up, as deflate packs them; past the end it reads zeros and counts
// the bytes it made up.
struct BitReader {
  const uint8_t* begin;
  const uint8_t* next;
  const uint8_t* end;
  uint64_t buffer = 0;
  int count = 0;  // bits in buffer
  int64_t overrun = 0;

  // At least 56 bits in the buffer.
  void refill() {
    if (end - next >= 8) {
      uint64_t word;
      std::memcpy(&word, next, 8);  // little-endian on every target
      buffer |= word << count;
      next += (63 - count) >> 3;
      count |= 56;
      return;
    }
    while (count <= 56) {
      uint64_t byte = 0;
      if (next < end) {
        byte = *next++;
      } else {
        ++overrun;
      }
      buffer |= byte << count;
      count += 8;
    }
  }
  uint32_t take(int n) {
    const auto v = static_cast<uint32_t>(buffer & ((uint64_t{1} << n) - 1));
    buffer >>= n;
    count -= n;
    return v;
  }
  int64_t position() const { return (next - begin + overrun) * 8 - count; }
};

// A canonical Huffman code: codes up to kTableBits long decode with one look-up, longer ones
// bit by bit.
constexpr int kTableBits = 11;

struct Huffman {
  uint16_t table[1 << kTableBits];  // by the next bits: symbol << 4 | length; 0 past the table
  uint16_t count[16];               // codes of each length
  uint16_t symbols[288];            // symbols in code order
};

// False for lengths that give more codes than there is room for.
bool buildHuffman(Huffman& h, const uint8_t* lengths, int n) {
  std::memset(h.count, 0, sizeof h.count);
  for (int s = 0; s < n; ++s) h.count[lengths[s]]++;
  h.count[0] = 0;
  int left = 1;
  uint16_t offsets[16] = {};
  for (int len = 1; len <= 15; ++len) {
    left = left * 2 - h.count[len];
    if (left < 0) return false;
    if (len < 15) offsets[len + 1] = static_cast<uint16_t>(offsets[len] + h.count[len]);
  }
  for (int s = 0; s < n; ++s) {
    if (lengths[s] != 0) h.symbols[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
  }
  std::memset(h.table, 0, sizeof h.table);
  uint32_t code = 0;
  int index = 0;
  for (int len = 1; len <= kTableBits; ++len, code <<= 1) {
    for (int k = 0; k < h.count[len]; ++k, ++code, ++index) {
      uint32_t reversed = 0;
      for (int bit = 0; bit < len; ++bit) reversed |= ((code >> bit) & 1) << (len - 1 - bit);
      const auto entry = static_cast<uint16_t>(h.symbols[index] << 4 | len);
      for (uint32_t i = reversed; i < (1u << kTableBits); i += 1u << len) h.table[i] = entry;
    }
  }
  return true;
}

// The next symbol, or -1 where no code fits. Needs 15 bits in the reader.
int decodeSymbol(const Huffman& h, BitReader& bits) {
  const uint16_t entry = h.table[bits.buffer & ((1u << kTableBits) - 1)];
  if ((entry & 15) != 0) {
    bits.take(entry & 15);
    return entry >> 4;
  }
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= 15; ++len) {
    code |= static_cast<int>(bits.take(1));
    const int count = h.count[len];
    if (code - count < first) return h.symbols[index + (code - first)];
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

bool readDynamicCodes(BitReader& bits, Huffman& lit, Huffman& dist) {
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
  bits.refill();
  const int nlit = static_cast<int>(bits.take(5)) + 257;
  const int ndist = static_cast<int>(bits.take(5)) + 1;
  const int ncode = static_cast<int>(bits.take(4)) + 4;
  if (nlit > 286 || ndist > 30) return false;
  uint8_t lengths[286 + 30] = {};
  for (int i = 0; i < ncode; ++i) {
    bits.refill();
    lengths[kOrder[i]] = static_cast<uint8_t>(bits.take(3));
  }
  Huffman codes;
  if (!buildHuffman(codes, lengths, 19)) return false;
  std::memset(lengths, 0, sizeof lengths);
  for (int i = 0; i < nlit + ndist;) {
    bits.refill();
    const int sym = decodeSymbol(codes, bits);
    if (sym < 0) return false;
    if (sym < 16) {
      lengths[i++] = static_cast<uint8_t>(sym);
      continue;
    }
    if (sym == 16 && i == 0) return false;
    const uint8_t value = sym == 16 ? lengths[i - 1] : 0;
    const int repeat = sym == 16   ? 3 + static_cast<int>(bits.take(2))
                       : sym == 17 ? 3 + static_cast<int>(bits.take(3))
                                   : 11 + static_cast<int>(bits.take(7));
    if (i + repeat > nlit + ndist) return false;
    for (int k = 0; k < repeat; ++k) lengths[i++] = value;
  }
  return lengths[256] != 0 && buildHuffman(lit, lengths, nlit) &&
         buildHuffman(dist, lengths + nlit, ndist);
}

void fixedCodes(Huffman& lit, Huffman& dist) {
  uint8_t lengths[288];
  std::memset(lengths, 8, 144);
  std::memset(lengths + 144, 9, 112);
  std::memset(lengths + 256, 7, 24);
  std::memset(lengths + 280, 8, 8);
  buildHuffman(lit, lengths, 288);
  std::memset(lengths, 5, 30);
  buildHuffman(dist, lengths, 30);
}

// Reads a block's symbols up to its end, keeping none of the data.
bool skipSymbols(BitReader& bits, const Huffman& lit, const Huffman& dist) {
  static constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static constexpr uint8_t kDistanceExtra[30] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                 4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  for (;;) {
    bits.refill();  // room for three symbols of up to 15 bits
    if (bits.overrun > 8) return false;
    int sym = decodeSymbol(lit, bits);
    for (int k = 0; k < 2 && sym >= 0 && sym < 256; ++k) sym = decodeSymbol(lit, bits);
    if (sym < 256) {
      if (sym < 0) return false;
      continue;
    }
    if (sym == 256) return true;
    if (sym > 285) return false;
    bits.refill();  // room for the length's extra bits, a distance and its extra bits
    bits.take(kLengthExtra[sym - 257]);
    const int d = decodeSymbol(dist, bits);
    if (d < 0 || d >= 30) return false;
    bits.take(kDistanceExtra[d]);
  }
}

}  // namespace

std::optional<FinalBlock> findFinalBlock(const uint8_t* data, int64_t size) {
  BitReader bits{data, data, data + size};
  Huffman lit, dist;
  for (;;) {
    bits.refill();
    const int64_t start = bits.position();
    const uint32_t final = bits.take(1);
    const uint32_t type = bits.take(2);
    if (type == 0) {
      bits.take(bits.count & 7);  // to the byte boundary
      bits.refill();
      const uint32_t length = bits.take(16);
      if ((bits.take(16) ^ 0xffff) != length) return std::nullopt;
      const int64_t next = bits.position() / 8 + length;
      if (next > size) return std::nullopt;  // lengths read past the end land beyond it too
      bits = BitReader{data, data + next, data + size};
    } else {
      if (type == 1) {
        fixedCodes(lit, dist);
      } else if (type != 2 || !readDynamicCodes(bits, lit, dist)) {
        return std::nullopt;
      }
      if (!skipSymbols(bits, lit, dist)) return std::nullopt;
    }
    if (bits.position() > size * 8) return std::nullopt;
    if (final != 0) return FinalBlock{start, bits.position()};
  }
}

}  // namespace mirvane::png_detail
