#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mirvane/png.h"
#include "png_internal.h"
#include "simd128.h"

namespace mirvane {
namespace {

using namespace png_detail;
using namespace simd;

// Two ways to compress, chosen per image by compressing samples both ways (see chosenMethod).
// Measured on easy and heavy sprite sheets and on game art (see core/bench), with the
// Sub/Up/Paeth choice below: libdeflate for art with repeats (flat or pixel art, copies of
// sprites), where it writes a little less than libpng's defaults in a third of its time; zlib's
// run-length strategy for noisy rendered art, where libdeflate's short matches cost more than
// they save (4-9 % larger than libpng there) and runs of one byte are nearly all there is to
// find. Neither alone suits both: runs alone wrote easy sheets 3.7 times larger.
enum class Method { kLz, kRuns };

// The image data is cut into pieces of whole rows, each filtered and compressed on its own (on
// any thread) and joined in order into one zlib stream; the cut depends on the image alone, so
// the bytes do not depend on the threads. Each piece starts with an empty window, which costs
// pixel art with repeats far apart, while libdeflate's blocks follow flat art more closely in
// smaller pieces. Measured with libdeflate levels 5-8 and pieces of 32 KiB to whole images:
// level 5 in pieces of 128 KiB wrote the easy sheet 0.06 % and game art 0.6-4 % smaller than
// libpng, about as fast as level 6 (which wrote the easy sheet larger than libpng in pieces of
// 128 KiB or more, and game art in pieces of 64 KiB); levels 8 and 9 were a third slower.
// Runs lose next to nothing in pieces of 256 KiB.
constexpr int kLzLevel = 5;
constexpr int64_t kLzPieceBytes = int64_t{128} << 10;
constexpr int64_t kRunsPieceBytes = int64_t{256} << 10;
// Pieces in flight at once (at most this many threads work together): their output buffers
// (about 320 KiB each) are reused round after round, and so are the workers' compressors and
// scratch (about 1.3 MiB each, one per thread), so that memory beside the image is the file
// written and these.
constexpr int64_t kSlots = 16;
// The method is chosen on this many groups of this many LZ pieces, spread over the image.
constexpr int64_t kSampleGroups = 4;
constexpr int64_t kSamplePieces = 2;
static_assert(kSampleGroups * kSamplePieces <= kSlots, "samples are taken one per slot");

// ---- Row filters ----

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

// One scanline: the filter byte, then the row filtered by whichever of Sub, Up and Paeth leaves
// the smallest magnitudes (the first row, with nothing above, takes Sub). Measured on sprite
// sheets, adding None and Average to the choice changed sizes by less than 0.1 %.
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

// ---- Chunks ----

void writeChunkHeader(uint8_t* p, uint32_t length, const char* type) {
  writeBe32(p, length);
  std::memcpy(p + 4, type, 4);
}

// CRC over type and data, which start 4 bytes after the chunk start.
void writeChunkCrc(uint8_t* chunk, uint32_t length) {
  writeBe32(chunk + 8 + length, libdeflate_crc32(0, chunk + 4, size_t{length} + 4));
}

constexpr int64_t kHeadSize = 8 + 12 + 13;  // signature, IHDR chunk
constexpr int64_t kIendSize = 12;

void writeHead(uint8_t* p, int64_t width, int64_t height) {
  std::memcpy(p, kSignature, sizeof kSignature);
  uint8_t* ihdr = p + 8;
  writeChunkHeader(ihdr, 13, "IHDR");
  writeBe32(ihdr + 8, static_cast<uint32_t>(width));
  writeBe32(ihdr + 12, static_cast<uint32_t>(height));
  ihdr[16] = 8;  // bit depth
  ihdr[17] = 6;  // colour type RGBA
  ihdr[18] = 0;  // deflate
  ihdr[19] = 0;  // adaptive filtering
  ihdr[20] = 0;  // not interlaced
  writeChunkCrc(ihdr, 13);
}

// Closes the file around compressed bytes already in place after the head and IDAT header,
// given the CRC of the IDAT chunk's type and data (taken as the data came), then gives back the
// unused tail of the buffer (keeping the block if that fails).
Result<ByteBuffer> finish(ByteBuffer out, int64_t compressed, uint32_t idatCrc) {
  if (compressed > kPngMaxSide) {
    return Error{ErrorKind::tooLarge, "compressed image data too large for one chunk"};
  }
  uint8_t* idat = out.begin() + kHeadSize;
  const auto idatLength = static_cast<uint32_t>(compressed);
  writeChunkHeader(idat, idatLength, "IDAT");
  writeBe32(idat + 8 + compressed, idatCrc);
  uint8_t* iend = idat + 12 + compressed;
  writeChunkHeader(iend, 0, "IEND");
  writeChunkCrc(iend, 0);
  const int64_t total = kHeadSize + 12 + compressed + kIendSize;
  if (void* shrunk = std::realloc(out.data.get(), static_cast<size_t>(total))) {
    (void)out.data.release();
    out.data.reset(static_cast<uint8_t*>(shrunk));
  }
  out.size = total;
  return out;
}

// ---- Block boundaries of a deflate stream ----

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

// Where a raw deflate stream's final block starts and where the stream ends, in bits. Reads the
// structure only, several times faster than inflating.
bool findFinalBlock(const uint8_t* data, int64_t size, int64_t* finalStart, int64_t* end) {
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
      if ((bits.take(16) ^ 0xffff) != length) return false;
      const int64_t next = bits.position() / 8 + length;
      if (bits.overrun > 0 || next > size) return false;
      bits = BitReader{data, data + next, data + size};
    } else {
      if (type == 1) {
        fixedCodes(lit, dist);
      } else if (type != 2 || !readDynamicCodes(bits, lit, dist)) {
        return false;
      }
      if (!skipSymbols(bits, lit, dist)) return false;
    }
    if (bits.position() > size * 8) return false;
    if (final != 0) {
      *finalStart = start;
      *end = bits.position();
      return true;
    }
  }
}

// ---- Pieces ----

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A z_stream set up for deflate, ended with it. Never moved: zlib keeps a pointer back to it.
struct Deflater {
  z_stream z{};
  bool open = false;
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (open) deflateEnd(&z);
  }
};

// Scratch for one task while it runs: the piece's rows where the source paints them, the
// filtered piece and the compressors, made on first use. Tasks running at once take different
// workers, so there are never more workers in use than threads (one when run in order); no byte
// depends on which worker compressed a piece.
struct Worker {
  std::atomic<bool> busy{false};
  ByteBuffer pixels;
  ByteBuffer raw;
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> lz;
  Deflater runs;
};

// Room for the rows of the largest piece and the row above it, and for them filtered.
struct Capacity {
  int64_t pixels = 0;
  int64_t raw = 0;
};

// A free worker with what the method needs (both when sampling), or null when memory ran out.
// There are as many workers as tasks in flight, so one is always free.
Worker* claimWorker(std::vector<Worker>& workers, const Capacity& capacity, bool lz, bool runs) {
  Worker* w = nullptr;
  for (Worker& candidate : workers) {
    bool expected = false;
    if (candidate.busy.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      w = &candidate;
      break;
    }
  }
  if (w == nullptr) return nullptr;
  if (w->raw.begin() == nullptr) {
    if (auto raw = allocateBytes(capacity.raw, false)) w->raw = std::move(*raw);
  }
  if (w->pixels.begin() == nullptr) {
    if (auto pixels = allocateBytes(capacity.pixels, false)) w->pixels = std::move(*pixels);
  }
  if (lz && w->lz == nullptr) w->lz.reset(libdeflate_alloc_compressor(kLzLevel));
  if (runs && !w->runs.open) {
    w->runs.open = deflateInit2(&w->runs.z, 6, Z_DEFLATED, -15, 8, Z_RLE) == Z_OK;
  }
  if (w->raw.begin() == nullptr || w->pixels.begin() == nullptr || (lz && w->lz == nullptr) ||
      (runs && !w->runs.open)) {
    w->busy.store(false, std::memory_order_release);
    return nullptr;
  }
  return w;
}

void releaseWorker(Worker* w) {
  w->busy.store(false, std::memory_order_release);
}

// One piece in flight: where it is compressed to and what the join needs of it.
struct Slot {
  ByteBuffer out;
  int64_t rawSize = 0;
  int64_t size = 0;  // compressed bytes in out
  uint32_t adler = 1;
  uint32_t crc = 0;                   // of the compressed bytes
  uint64_t lzSize = 0, runsSize = 0;  // when sampling
  enum class State { kDone, kNoMemory, kFailed } state = State::kDone;
};

// Filters rows [y0, y0 + rows) into dst; the source gives them with the row above, which the
// filters read, into the worker's pixels where it paints them.
void filterRows(const RowSource& source, int64_t y0, int64_t rows, Worker& w, uint8_t* dst) {
  const int64_t stride = source.width * 4;
  const int64_t first = y0 > 0 ? y0 - 1 : 0;
  const uint8_t* px = source.rows(first, y0 + rows - first, w.pixels.begin());
  for (int64_t k = 0; k < rows; ++k) {
    const int64_t y = y0 + k;
    const uint8_t* row = px + (y - first) * stride;
    filterRow(row, y > 0 ? row - stride : nullptr, stride, dst + k * (stride + 1));
  }
}

// Raw deflate of the worker's filtered piece into the slot with zlib's run-length strategy; a
// piece with more to follow ends with a sync flush (an empty stored block), on a byte boundary
// and not final.
bool compressRuns(Worker& w, Slot& s, bool last) {
  z_stream& z = w.runs.z;
  deflateReset(&z);
  z.next_in = w.raw.begin();
  z.avail_in = static_cast<uInt>(s.rawSize);
  z.next_out = s.out.begin();
  z.avail_out = static_cast<uInt>(s.out.size);
  const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  s.size = static_cast<int64_t>(z.total_out);
  return last ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0 && z.avail_out > 0;
}

// libdeflate's raw deflate of the worker's filtered piece into the slot; 0 when it did not fit.
int64_t compressLz(Worker& w, Slot& s) {
  return static_cast<int64_t>(
      libdeflate_deflate_compress(w.lz.get(), w.raw.begin(), static_cast<size_t>(s.rawSize),
                                  s.out.begin(), static_cast<size_t>(s.out.size)));
}

// libdeflate writes whole streams only: its last block is marked final. To let the next piece
// follow, this clears that mark and closes with an empty stored block, which ends on a byte
// boundary.
bool endWithoutFinal(Slot& s) {
  int64_t finalStart = 0, end = 0;
  if (!findFinalBlock(s.out.begin(), s.size, &finalStart, &end) || (end + 7) / 8 != s.size) {
    return false;
  }
  uint8_t* p = s.out.begin();
  p[finalStart / 8] &= static_cast<uint8_t>(~(1u << (finalStart % 8)));
  // The stored block's 3 header bits (all zero) fit in the spare bits or take one more byte.
  if (s.size * 8 - end < 3) p[s.size++] = 0;
  const uint8_t emptyStored[4] = {0, 0, 0xff, 0xff};
  std::memcpy(p + s.size, emptyStored, 4);
  s.size += 4;
  return true;
}

// Filters and compresses one piece into its slot, and takes its Adler-32.
void compressPiece(const RowSource& source, Method method, int64_t y0, int64_t rows, bool last,
                   std::vector<Worker>& workers, const Capacity& capacity, Slot& s) {
  Worker* w = claimWorker(workers, capacity, method == Method::kLz, method == Method::kRuns);
  if (w == nullptr) {
    s.state = Slot::State::kNoMemory;
    return;
  }
  filterRows(source, y0, rows, *w, w->raw.begin());
  s.rawSize = rows * (source.width * 4 + 1);
  s.adler = libdeflate_adler32(1, w->raw.begin(), static_cast<size_t>(s.rawSize));
  bool done = false;
  if (method == Method::kRuns) {
    done = compressRuns(*w, s, last);
  } else {
    s.size = compressLz(*w, s);
    done = s.size != 0 && (last || endWithoutFinal(s));
  }
  releaseWorker(w);
  if (done) s.crc = libdeflate_crc32(0, s.out.begin(), static_cast<size_t>(s.size));
  s.state = done ? Slot::State::kDone : Slot::State::kFailed;
}

int64_t rowsPerPiece(int64_t line, int64_t pieceBytes) {
  return std::max<int64_t>(1, pieceBytes / line);
}

// The samples the method is chosen on: a few groups of pieces spread over the image (every
// piece of a small image), each compressed both ways.
struct Samples {
  int64_t pieceRows = 0;
  int64_t groups = 0;
  int64_t perGroup = 0;
  int64_t pieces = 0;
  int64_t count() const { return groups * perGroup; }
};

Samples samplesOf(int64_t width, int64_t height) {
  Samples m;
  m.pieceRows = rowsPerPiece(width * 4 + 1, kLzPieceBytes);
  m.pieces = (height + m.pieceRows - 1) / m.pieceRows;
  const bool every = m.pieces <= kSampleGroups * kSamplePieces;
  m.groups = every ? 1 : kSampleGroups;
  m.perGroup = every ? m.pieces : kSamplePieces;
  return m;
}

// The first row of sample t.
int64_t sampleStart(const Samples& m, int64_t t) {
  const int64_t group = t / m.perGroup;
  const int64_t first = m.groups == 1 ? 0 : group * (m.pieces - m.perGroup) / (m.groups - 1);
  return (first + t % m.perGroup) * m.pieceRows;
}

// Compresses rows [y0, y0 + rows) both ways into the slot (sizes 0 when memory ran out).
void compressBothWays(const RowSource& source, int64_t y0, int64_t rows,
                      std::vector<Worker>& workers, const Capacity& capacity, Slot& s) {
  s.lzSize = s.runsSize = 0;
  Worker* w = claimWorker(workers, capacity, true, true);
  if (w == nullptr) return;
  filterRows(source, y0, rows, *w, w->raw.begin());
  s.rawSize = rows * (source.width * 4 + 1);
  s.lzSize = static_cast<uint64_t>(compressLz(*w, s));
  s.runsSize = compressRuns(*w, s, true) ? static_cast<uint64_t>(s.size) : 0;
  releaseWorker(w);
}

// Compresses sample t both ways into slot t.
void compressSample(const RowSource& source, const Samples& m, int64_t t,
                    std::vector<Worker>& workers, const Capacity& capacity, Slot& s) {
  const int64_t y0 = sampleStart(m, t);
  compressBothWays(source, y0, std::min(m.pieceRows, source.height - y0), workers, capacity, s);
}

// The smaller total of the compressed samples, and the share of the raw size it came to (0 when
// a sample could not be compressed). The choice depends on the pixels alone.
struct Choice {
  Method method = Method::kLz;
  double ratio = 0;
};

Choice chosenMethod(const Samples& m, const std::vector<Slot>& slots) {
  uint64_t lz = 0, runs = 0, raw = 0;
  for (int64_t t = 0; t < m.count(); ++t) {
    const Slot& s = slots[static_cast<size_t>(t)];
    if (s.lzSize == 0 || s.runsSize == 0) return {};
    lz += s.lzSize;
    runs += s.runsSize;
    raw += static_cast<uint64_t>(s.rawSize);
  }
  const Method method = runs < lz ? Method::kRuns : Method::kLz;
  return {method, static_cast<double>(std::min(lz, runs)) / static_cast<double>(raw)};
}

// Grows the file's buffer by half when fewer than `need` bytes are left.
Status makeRoom(ByteBuffer& file, int64_t used, int64_t need) {
  if (file.size - used >= need) return Status::success();
  const int64_t grown = std::max(file.size + file.size / 2, used + need);
  if (static_cast<uint64_t>(grown) > SIZE_MAX) {
    return Error{ErrorKind::outOfMemory, "out of memory"};
  }
  void* p = std::realloc(file.data.get(), static_cast<size_t>(grown));
  if (p == nullptr) {
    return Error{ErrorKind::outOfMemory, "out of memory (" + std::to_string(grown) + " bytes)"};
  }
  (void)file.data.release();
  file.data.reset(static_cast<uint8_t*>(p));
  file.size = grown;
  return Status::success();
}

// An encode between its steps: the buffers reused round after round, the method once chosen, the
// next piece and the file so far.
struct Encoder {
  int64_t width = 0;
  int64_t height = 0;
  Capacity capacity;
  std::vector<Slot> slots;
  std::vector<Worker> workers;
  int64_t perStep = 0;  // pieces (or samples) a step compresses at most
  bool chosen = false;
  int64_t sampled = 0;  // samples compressed so far, until chosen
  Method method = Method::kLz;
  double ratio = 0;  // compressed to raw size of the samples, when chosen from them
  int64_t pieceRows = 0;
  int64_t pieces = 0;
  int64_t next = 0;   // the first piece of the next round
  int64_t named = 0;  // pieces (or samples) named by nextPngPieces and not yet joined
  ByteBuffer file;
  int64_t used = 0;
  uint32_t adler = 1;
  uint32_t crc = 0;  // of the IDAT chunk's type and data so far
};

Result<PngEncoding> start(int64_t width, int64_t height, EncodeWay way, int64_t perStep) {
  auto state = std::make_shared<Encoder>();
  Encoder& e = *state;
  e.width = width;
  e.height = height;
  const int64_t stride = width * 4;
  const int64_t line = stride + 1;
  const int64_t lzRows = rowsPerPiece(line, kLzPieceBytes);
  const auto inFlight = static_cast<size_t>(std::min(kSlots, (height + lzRows - 1) / lzRows));
  // Every piece fits in a slot compressed either way (their bounds are below a quarter more).
  const int64_t maxRows = std::min(height, rowsPerPiece(line, kRunsPieceBytes));
  e.capacity = Capacity{(maxRows + 1) * stride, maxRows * line};
  e.slots = std::vector<Slot>(inFlight);
  for (Slot& s : e.slots) {
    auto out = allocateBytes(e.capacity.raw + e.capacity.raw / 4 + 1024, false);
    if (!out) return out.asError();
    s.out = std::move(*out);
  }
  e.workers = std::vector<Worker>(inFlight);
  e.perStep = std::clamp<int64_t>(perStep, 1, static_cast<int64_t>(inFlight));
  e.chosen = way != EncodeWay::kChosen;
  e.method = way == EncodeWay::kRuns ? Method::kRuns : Method::kLz;
  return PngEncoding{std::move(state)};
}

// The method is settled: cut the image into pieces and make room for a quarter of the raw size,
// or for what the samples foretell with an eighth to spare when that is more (the file grows
// if the rest compresses worse): growing copies the whole file so far, in one step.
Status beginPieces(Encoder& e) {
  const int64_t line = e.width * 4 + 1;
  e.pieceRows = rowsPerPiece(line, e.method == Method::kLz ? kLzPieceBytes : kRunsPieceBytes);
  e.pieces = (e.height + e.pieceRows - 1) / e.pieceRows;
  const int64_t frame = kHeadSize + 12 + kIendSize;
  const int64_t rawSize = e.height * line;
  const auto foretold =
      static_cast<int64_t>(std::min(1.0, e.ratio * 1.125) * static_cast<double>(rawSize));
  auto out = allocateBytes(frame + 2 + std::max(rawSize / 4, foretold) + (int64_t{1} << 16), false);
  if (!out) return out.asError();
  e.file = std::move(*out);
  e.used = kHeadSize + 8;           // the IDAT data starts here
  e.file.begin()[e.used++] = 0x78;  // zlib header: deflate, 32 KiB window, default level
  e.file.begin()[e.used++] = 0x9c;
  uint8_t* idat = e.file.begin() + kHeadSize + 4;  // the chunk's type, then its data
  std::memcpy(idat, "IDAT", 4);
  e.crc = libdeflate_crc32(0, idat, static_cast<size_t>(e.file.begin() + e.used - idat));
  return Status::success();
}

// Joins the next piece, compressed, to the file.
Status append(Encoder& e, const uint8_t* data, int64_t size, int64_t rawSize, uint32_t adler,
              uint32_t crc) {
  if (Status room = makeRoom(e.file, e.used, size + 4 + 12 + kIendSize); !room) return room;
  std::memcpy(e.file.begin() + e.used, data, static_cast<size_t>(size));
  e.used += size;
  e.adler = static_cast<uint32_t>(adler32_combine(e.adler, adler, static_cast<z_off_t>(rawSize)));
  e.crc = static_cast<uint32_t>(crc32_combine(e.crc, crc, static_cast<z_off_t>(size)));
  return Status::success();
}

// One round: at most a step's pieces, compressed and joined in order.
Status round(Encoder& e, const RowSource& source, const ParallelFor& parallel) {
  const int64_t first = e.next;
  const int64_t count = std::min(e.perStep, e.pieces - first);
  parallel(count, [&](int64_t k) {
    const int64_t y0 = (first + k) * e.pieceRows;
    const int64_t rows = std::min(e.pieceRows, e.height - y0);
    compressPiece(source, e.method, y0, rows, first + k == e.pieces - 1, e.workers, e.capacity,
                  e.slots[static_cast<size_t>(k)]);
  });
  for (int64_t k = 0; k < count; ++k) {
    const Slot& s = e.slots[static_cast<size_t>(k)];
    if (s.state == Slot::State::kNoMemory) {
      return Error{ErrorKind::outOfMemory, "out of memory (compressor)"};
    }
    if (s.state == Slot::State::kFailed) return Error{ErrorKind::invalid, "compression failed"};
    if (Status st = append(e, s.out.begin(), s.size, s.rawSize, s.adler, s.crc); !st) return st;
  }
  e.next = first + count;
  return Status::success();
}

// The file once every piece is joined.
Result<ByteBuffer> finishFile(Encoder& e) {
  writeBe32(e.file.begin() + e.used, e.adler);
  e.crc = libdeflate_crc32(e.crc, e.file.begin() + e.used, 4);
  e.used += 4;
  writeHead(e.file.begin(), e.width, e.height);
  return finish(std::move(e.file), e.used - (kHeadSize + 8), e.crc);
}

Result<std::optional<ByteBuffer>> step(Encoder& e, const RowSource& source,
                                       const ParallelFor& parallel) {
  if (source.width != e.width || source.height != e.height || source.rows == nullptr) {
    return Error{ErrorKind::invalid, "the rows changed size during the encode"};
  }
  if (!e.chosen) {
    const Samples m = samplesOf(e.width, e.height);
    const int64_t first = e.sampled;
    // A sample is compressed both ways, at about twice a piece's cost.
    const int64_t count = std::min(std::max<int64_t>(1, e.perStep / 2), m.count() - first);
    parallel(count, [&](int64_t k) {
      compressSample(source, m, first + k, e.workers, e.capacity,
                     e.slots[static_cast<size_t>(first + k)]);
    });
    e.sampled = first + count;
    if (e.sampled == m.count()) {
      const Choice choice = chosenMethod(m, e.slots);
      e.method = choice.method;
      e.ratio = choice.ratio;
      e.chosen = true;
    }
    return std::optional<ByteBuffer>{};
  }
  if (e.file.begin() == nullptr) {
    if (Status st = beginPieces(e); !st) return st.asError();
  }
  if (Status st = round(e, source, parallel); !st) return st.asError();
  if (e.next < e.pieces) return std::optional<ByteBuffer>{};
  auto done = finishFile(e);
  if (!done) return done.asError();
  return std::optional<ByteBuffer>{std::move(*done)};
}

Result<ByteBuffer> encode(const RowSource& source, EncodeWay way, const ParallelFor& parallel) {
  auto encoding = start(source.width, source.height, way, kSlots);
  if (!encoding) return encoding.asError();
  for (;;) {
    auto stepped = step(*std::static_pointer_cast<Encoder>(encoding->state), source, parallel);
    if (!stepped) return stepped.asError();
    if (*stepped) return std::move(**stepped);
  }
}

// Refuses a source the format or this writer cannot take, whatever gives its rows.
Status checkSize(int64_t width, int64_t height, bool rowsThere) {
  if (width < 1 || height < 1) {
    return Error{ErrorKind::invalid,
                 "cannot write an empty image (" + sizeText(width, height) + ")"};
  }
  if (width > kPngMaxSide || height > kPngMaxSide || !rowsThere) {
    return Error{ErrorKind::invalid, "cannot write an image of " + sizeText(width, height)};
  }
  return Status::success();
}

// A compressor for pieces handed over on their own: one worker, its buffers grown to the largest
// piece so far, and the slot it compresses into.
struct PieceCompressor {
  std::vector<Worker> workers = std::vector<Worker>(1);
  Capacity capacity;
  Slot slot;
};

// Makes room for a piece of rows × width; false when memory runs out.
bool fitPiece(PieceCompressor& c, int64_t width, int64_t rows) {
  const int64_t raw = rows * (width * 4 + 1);
  if (raw <= c.capacity.raw && c.slot.out.begin() != nullptr) return true;
  c.workers = std::vector<Worker>(1);
  c.slot.out = {};
  c.capacity = Capacity{16, raw};
  auto out = allocateBytes(raw + raw / 4 + 1024, false);
  if (!out) return false;
  c.slot.out = std::move(*out);
  return true;
}

// What joinPngPieces expects next: the pieces nextPngPieces named.
Status checkNamed(const Encoder& e, size_t results) {
  if (e.named == 0 || static_cast<size_t>(e.named) != results) {
    return Error{ErrorKind::invalid, "expected the results of " + std::to_string(e.named) +
                                         " pieces, got " + std::to_string(results)};
  }
  return Status::success();
}

Result<std::optional<ByteBuffer>> join(Encoder& e, const std::vector<PngPieceResult>& results) {
  if (Status st = checkNamed(e, results.size()); !st) return st.asError();
  e.named = 0;
  if (!e.chosen) {
    const Samples m = samplesOf(e.width, e.height);
    for (const PngPieceResult& r : results) {
      Slot& s = e.slots[static_cast<size_t>(e.sampled++)];
      s.lzSize = r.lzSize;
      s.runsSize = r.runsSize;
      s.rawSize = r.rawSize;
    }
    if (e.sampled == m.count()) {
      const Choice choice = chosenMethod(m, e.slots);
      e.method = choice.method;
      e.ratio = choice.ratio;
      e.chosen = true;
    }
    return std::optional<ByteBuffer>{};
  }
  const int64_t line = e.width * 4 + 1;
  for (const PngPieceResult& r : results) {
    const int64_t rows = std::min(e.pieceRows, e.height - e.next * e.pieceRows);
    if (r.rawSize != rows * line || r.size < 1 || r.data == nullptr) {
      return Error{ErrorKind::invalid, "piece " + std::to_string(e.next) + " does not fit"};
    }
    if (Status st = append(e, r.data, r.size, r.rawSize, r.adler, r.crc); !st) {
      return st.asError();
    }
    ++e.next;
  }
  if (e.next < e.pieces) return std::optional<ByteBuffer>{};
  auto done = finishFile(e);
  if (!done) return done.asError();
  return std::optional<ByteBuffer>{std::move(*done)};
}

bool pixelsThere(const RgbaImage& image) {
  return image.pixels.begin() != nullptr && image.width > 0 &&
         image.pixels.size / 4 / image.width >= image.height;
}

}  // namespace

namespace png_detail {

Result<ByteBuffer> encodePngWay(const RgbaImage& image, EncodeWay way,
                                const ParallelFor& parallel) {
  if (Status st = checkSize(image.width, image.height, pixelsThere(image)); !st) {
    return st.asError();
  }
  return encode(rowsOf(image), way, parallel);
}

}  // namespace png_detail

Result<ByteBuffer> encodePng(const RgbaImage& image, const ParallelFor& parallel) {
  return png_detail::encodePngWay(image, png_detail::EncodeWay::kChosen, parallel);
}

Result<ByteBuffer> encodePng(const RowSource& source, const ParallelFor& parallel) {
  if (Status st = checkSize(source.width, source.height, source.rows != nullptr); !st) {
    return st.asError();
  }
  return encode(source, png_detail::EncodeWay::kChosen, parallel);
}

Result<PngEncoding> startPngEncode(int64_t width, int64_t height, int64_t piecesPerStep) {
  if (Status st = checkSize(width, height, true); !st) return st.asError();
  return start(width, height, png_detail::EncodeWay::kChosen, piecesPerStep);
}

Result<std::optional<ByteBuffer>> stepPngEncode(PngEncoding& encoding, const RowSource& source,
                                                const ParallelFor& parallel) {
  if (encoding.state == nullptr) return Error{ErrorKind::invalid, "no encode is under way"};
  auto stepped = step(*std::static_pointer_cast<Encoder>(encoding.state), source, parallel);
  // A failed or finished encode is over: its buffers go at once.
  if (!stepped || *stepped) encoding.state.reset();
  return stepped;
}

Result<std::vector<PngPiece>> nextPngPieces(PngEncoding& encoding) {
  if (encoding.state == nullptr) return Error{ErrorKind::invalid, "no encode is under way"};
  Encoder& e = *std::static_pointer_cast<Encoder>(encoding.state);
  std::vector<PngPiece> pieces;
  if (!e.chosen) {
    const Samples m = samplesOf(e.width, e.height);
    const int64_t count = std::min(std::max<int64_t>(1, e.perStep / 2), m.count() - e.sampled);
    for (int64_t k = 0; k < count; ++k) {
      const int64_t y0 = sampleStart(m, e.sampled + k);
      pieces.push_back(
          {e.width, y0, std::min(m.pieceRows, e.height - y0), PngPieceWay::kSample, true});
    }
  } else {
    if (e.file.begin() == nullptr) {
      if (Status st = beginPieces(e); !st) {
        encoding.state.reset();
        return st.asError();
      }
    }
    const int64_t count = std::min(e.perStep, e.pieces - e.next);
    const PngPieceWay way = e.method == Method::kLz ? PngPieceWay::kLz : PngPieceWay::kRuns;
    for (int64_t k = 0; k < count; ++k) {
      const int64_t y0 = (e.next + k) * e.pieceRows;
      pieces.push_back(
          {e.width, y0, std::min(e.pieceRows, e.height - y0), way, e.next + k == e.pieces - 1});
    }
  }
  e.named = static_cast<int64_t>(pieces.size());
  return pieces;
}

Result<PngPieceResult> compressPngPiece(const PngPiece& piece, const uint8_t* band,
                                        PngPieceCompressor& compressor) {
  if (piece.width < 1 || piece.width > kPngMaxSide || piece.rows < 1 || piece.y0 < 0 ||
      piece.rows > kPngMaxSide - piece.y0 || band == nullptr) {
    return Error{ErrorKind::invalid, "cannot compress rows " + std::to_string(piece.y0) + " + " +
                                         std::to_string(piece.rows) + " of width " +
                                         std::to_string(piece.width)};
  }
  if (compressor.state == nullptr) compressor.state = std::make_shared<PieceCompressor>();
  PieceCompressor& c = *std::static_pointer_cast<PieceCompressor>(compressor.state);
  if (!fitPiece(c, piece.width, piece.rows)) {
    return Error{ErrorKind::outOfMemory, "out of memory (compressor)"};
  }
  const int64_t stride = piece.width * 4;
  const int64_t first = piece.y0 > 0 ? piece.y0 - 1 : 0;
  const RowSource source{piece.width, piece.y0 + piece.rows,
                         [&](int64_t y, int64_t, uint8_t*) { return band + (y - first) * stride; }};
  Slot& s = c.slot;
  PngPieceResult r;
  if (piece.way == PngPieceWay::kSample) {
    compressBothWays(source, piece.y0, piece.rows, c.workers, c.capacity, s);
    r.rawSize = piece.rows * (stride + 1);
    r.lzSize = s.lzSize;
    r.runsSize = s.runsSize;
    return r;
  }
  compressPiece(source, piece.way == PngPieceWay::kLz ? Method::kLz : Method::kRuns, piece.y0,
                piece.rows, piece.last, c.workers, c.capacity, s);
  if (s.state == Slot::State::kNoMemory) {
    return Error{ErrorKind::outOfMemory, "out of memory (compressor)"};
  }
  if (s.state == Slot::State::kFailed) return Error{ErrorKind::invalid, "compression failed"};
  r.data = s.out.begin();
  r.size = s.size;
  r.rawSize = s.rawSize;
  r.adler = s.adler;
  r.crc = s.crc;
  return r;
}

Result<std::optional<ByteBuffer>> joinPngPieces(PngEncoding& encoding,
                                                const std::vector<PngPieceResult>& results) {
  if (encoding.state == nullptr) return Error{ErrorKind::invalid, "no encode is under way"};
  auto joined = join(*std::static_pointer_cast<Encoder>(encoding.state), results);
  if (!joined || *joined) encoding.state.reset();
  return joined;
}

}  // namespace mirvane
