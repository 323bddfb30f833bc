#include "../src/png/deflate_blocks.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace mirvane {
namespace {

using Bytes = std::vector<uint8_t>;
using png_detail::FinalBlock;
using png_detail::findFinalBlock;

// The final block as zlib's inflate sees it, stopping at each block boundary: the last boundary
// before the end (0 for a single block) and the end, both in bits. Empty when zlib does not
// reach the end of the stream.
std::optional<FinalBlock> zlibFinalBlock(const Bytes& stream) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  Bytes out(size_t{1} << 16);
  z.next_in = const_cast<Bytes::value_type*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  // data_type holds the bits taken but not used (below 64), 128 at a block boundary and 64
  // once the final block has begun: its end is the boundary with both.
  const auto position = [&z] { return static_cast<int64_t>(z.total_in) * 8 - (z.data_type & 63); };
  std::optional<FinalBlock> found;
  FinalBlock block;
  for (;;) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_BLOCK);
    if (status == Z_STREAM_END) {
      found = block;
      break;
    }
    if (status != Z_OK) break;
    if ((z.data_type & 128) != 0) ((z.data_type & 64) != 0 ? block.end : block.start) = position();
  }
  inflateEnd(&z);
  return found;
}

Bytes zlibDeflate(const std::vector<Bytes>& parts, int level, int strategy, int flush) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  Bytes out;
  Bytes buffer(size_t{1} << 16);
  for (size_t k = 0; k <= parts.size(); ++k) {
    const bool last = k == parts.size();
    const Bytes none;
    const Bytes& part = last ? none : parts[k];
    z.next_in = const_cast<uint8_t*>(part.data());
    z.avail_in = static_cast<uInt>(part.size());
    int status;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      status = deflate(&z, last ? Z_FINISH : flush);
      out.insert(out.end(), buffer.data(), z.next_out);
    } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
  }
  deflateEnd(&z);
  return out;
}

Bytes libdeflateCompress(const Bytes& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// Sprite-like rows: flat runs, repeats near and up to 32 KiB back, and noise.
Bytes sheetLike(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r = rng() % 16;
    b[i] = r < 8 && i >= 4        ? b[i - 4]
           : r < 12 && i >= 30000 ? b[i - 30000]
                                  : static_cast<uint8_t>(rng());
  }
  return b;
}

Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

TEST(DeflateBlocks, FinalBlockMatchesZlibForStoredFixedAndDynamicBlocks) {
  // Streams that zlib and libdeflate write, with every block type, single blocks and many,
  // flushes between parts (empty stored blocks) and a final block that is empty: the parser
  // must place the final block and the end where zlib's inflate finds the boundaries.
  const Bytes abc = {'a', 'b', 'c'};
  const Bytes text(reinterpret_cast<const uint8_t*>(
                       "the quick brown fox jumps over the lazy dog, again and again"),
                   reinterpret_cast<const uint8_t*>(
                       "the quick brown fox jumps over the lazy dog, again and again") +
                       60);
  const Bytes sheet = sheetLike(300000, 1);
  const Bytes noise = randomBytes(150000, 2);
  struct Case {
    std::string name;
    Bytes stream;
  };
  const Case cases[] = {
      {"zlib, empty input", zlibDeflate({}, 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH)},
      {"zlib stored, 3 bytes (the stream's last byte ends it)",
       zlibDeflate({abc}, 0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH)},
      {"zlib stored, many blocks", zlibDeflate({noise}, 0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH)},
      {"zlib fixed codes", zlibDeflate({text}, 6, Z_FIXED, Z_NO_FLUSH)},
      {"zlib fixed codes, long matches", zlibDeflate({sheet}, 6, Z_FIXED, Z_NO_FLUSH)},
      {"zlib dynamic codes", zlibDeflate({sheet}, 9, Z_DEFAULT_STRATEGY, Z_NO_FLUSH)},
      {"zlib Huffman only", zlibDeflate({sheet}, 6, Z_HUFFMAN_ONLY, Z_NO_FLUSH)},
      {"zlib runs, sync flushes between parts",
       zlibDeflate({sheet, text, abc}, 6, Z_RLE, Z_SYNC_FLUSH)},
      {"zlib, full flushes and an empty final block",
       zlibDeflate({text, sheet}, 6, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH)},
      {"zlib, noise (stored and coded blocks)",
       zlibDeflate({noise, sheet}, 1, Z_DEFAULT_STRATEGY, Z_NO_FLUSH)},
      {"libdeflate level 0 (stored)", libdeflateCompress(sheet, 0)},
      {"libdeflate level 1", libdeflateCompress(sheet, 1)},
      {"libdeflate level 5", libdeflateCompress(sheet, 5)},
      {"libdeflate level 12", libdeflateCompress(sheet, 12)},
      {"libdeflate level 5, noise", libdeflateCompress(noise, 5)},
      {"libdeflate level 5, 3 bytes", libdeflateCompress(abc, 5)},
      {"libdeflate level 5, empty input", libdeflateCompress({}, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<FinalBlock> reference = zlibFinalBlock(c.stream);
    ASSERT_TRUE(reference.has_value());
    ASSERT_EQ((reference->end + 7) / 8, static_cast<int64_t>(c.stream.size()));
    const auto size = static_cast<int64_t>(c.stream.size());
    const std::optional<FinalBlock> found = findFinalBlock(c.stream.data(), size);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->start, reference->start);
    EXPECT_EQ(found->end, reference->end);

    // Bytes after the stream are not read.
    Bytes longer = c.stream;
    longer.insert(longer.end(), 9, 0xa5);
    const auto beyond = findFinalBlock(longer.data(), static_cast<int64_t>(longer.size()));
    ASSERT_TRUE(beyond.has_value());
    EXPECT_EQ(beyond->end, reference->end);

    // Cut short by whole bytes, the stream has no end, whatever the zero bits read past it say.
    for (int64_t cut : {size - 1, size - 2, size - 5, size / 2, int64_t{1}, int64_t{0}}) {
      if (cut < 0 || cut >= size) continue;
      SCOPED_TRACE("cut to " + std::to_string(cut) + " of " + std::to_string(size) + " bytes");
      EXPECT_FALSE(findFinalBlock(c.stream.data(), cut).has_value());
    }
  }
}

// Writes deflate's bit order: fields from the lowest bit, Huffman codes from the highest.
struct BitWriter {
  Bytes bytes;
  int used = 8;  // bits used in the last byte
  void bit(uint32_t b) {
    if (used == 8) {
      bytes.push_back(0);
      used = 0;
    }
    bytes.back() = static_cast<uint8_t>(bytes.back() | (b & 1) << used++);
  }
  BitWriter& field(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bit(v >> i);
    return *this;
  }
  BitWriter& code(uint32_t c, int length) {
    for (int i = length - 1; i >= 0; --i) bit(c >> i);
    return *this;
  }
};

// A final dynamic block's header up to its code-length code lengths, in their stored order
// (16, 17, 18, 0, 8, ...).
BitWriter dynamicHeader(int nlit, int ndist, std::vector<int> codeLengths) {
  BitWriter w;
  w.field(1, 1).field(2, 2).field(static_cast<uint32_t>(nlit - 257), 5);
  w.field(static_cast<uint32_t>(ndist - 1), 5)
      .field(static_cast<uint32_t>(codeLengths.size() - 4), 4);
  for (int length : codeLengths) w.field(static_cast<uint32_t>(length), 3);
  return w;
}

TEST(DeflateBlocks, MalformedStreamsHaveNoFinalBlock) {
  struct Case {
    const char* name;
    Bytes stream;
  };
  const Case cases[] = {
      {"empty input", {}},
      {"reserved block type 3", BitWriter().field(1, 1).field(3, 2).field(0, 13).bytes},
      {"stored block whose lengths disagree", {0x01, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'}},
      {"stored block longer than the input", {0x01, 0x10, 0x00, 0xef, 0xff, 'a', 'b'}},
      {"stored block cut in its lengths", {0x01, 0x03, 0x00}},
      {"a block that is not final, then nothing", {0x00, 0x00, 0x00, 0xff, 0xff}},
      // Fixed codes: 286 is 11000110 (never valid), 257 is 0000001 and distance 30 is 11110.
      {"fixed block, length symbol 286",
       BitWriter().field(1, 1).field(1, 2).code(0xc6, 8).code(0, 7).bytes},
      {"fixed block, distance symbol 30",
       BitWriter().field(1, 1).field(1, 2).code(1, 7).code(30, 5).code(0, 7).bytes},
      {"dynamic block with 287 literal codes",
       dynamicHeader(287, 1, {1, 0, 0, 1}).field(0, 16).bytes},
      {"dynamic block with 31 distance codes",
       dynamicHeader(257, 31, {1, 0, 0, 1}).field(0, 16).bytes},
      {"dynamic block, code-length code oversubscribed",
       dynamicHeader(257, 1, std::vector<int>(19, 1)).field(0, 16).bytes},
      // Code-length code: 0 is "0" and 16 is "1" (or 18 is "1").
      {"dynamic block repeating before any length",
       dynamicHeader(257, 1, {1, 0, 0, 1}).code(1, 1).field(0, 16).bytes},
      {"dynamic block repeating past the lengths", dynamicHeader(257, 1, {0, 0, 1, 1})
                                                       .code(1, 1)
                                                       .field(127, 7)
                                                       .code(1, 1)
                                                       .field(127, 7)
                                                       .field(0, 16)
                                                       .bytes},
      {"dynamic block without an end-of-block code", dynamicHeader(257, 1, {0, 0, 1, 1})
                                                         .code(1, 1)
                                                         .field(127, 7)
                                                         .code(1, 1)
                                                         .field(109, 7)
                                                         .field(0, 16)
                                                         .bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(zlibFinalBlock(c.stream).has_value());  // zlib refuses them too
    EXPECT_FALSE(
        findFinalBlock(c.stream.data(), static_cast<int64_t>(c.stream.size())).has_value());
  }
}

}  // namespace
}  // namespace mirvane
