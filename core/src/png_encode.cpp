#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mirvane/png.h"
#include "png_internal.h"
#include "simd128.h"

namespace mirvane {
namespace {

using namespace png_detail;
using namespace simd;

// Two ways to compress, chosen per image by compressing samples both ways (see chooseMethod).
// Measured on easy and heavy sprite sheets and on game art (see core/bench), with the
// Sub/Up/Paeth choice below: libdeflate at level 6 for art with repeats (flat or pixel art,
// copies of sprites), where it writes about libpng's default size in a third to a half of its
// time (levels 1-5 wrote larger files for no gain in speed; 9 wrote the easy sheet 0.2 %
// smaller but pixel-art tiles 2.6 times slower, slower than libpng itself); zlib's run-length
// strategy for noisy rendered art, where libdeflate's short matches cost more than they save (4-9 %
// larger than libpng there) and runs of one byte are nearly all there is to find. Neither alone
// suits both: runs alone wrote easy sheets 3.7 times larger.
enum class Method { kLz, kRuns };
constexpr int kLzLevel = 6;

// Whole-image compression holds a filtered copy and a worst-case output beside the image, about
// twice its size more. Above this size, and for runs, the image is filtered and compressed a band
// of rows at a time, so that the largest sheets fit beside their source in the page's 4 GiB.
constexpr int64_t kWholeImageLimit = int64_t{256} << 20;
constexpr int64_t kBandBytes = int64_t{1} << 20;  // filtered bytes per band, about
constexpr int64_t kSampleBytes = int64_t{256} << 10;
constexpr int kSamples = 4;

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

void writeHead(uint8_t* p, const RgbaImage& image) {
  std::memcpy(p, kSignature, sizeof kSignature);
  uint8_t* ihdr = p + 8;
  writeChunkHeader(ihdr, 13, "IHDR");
  writeBe32(ihdr + 8, static_cast<uint32_t>(image.width));
  writeBe32(ihdr + 12, static_cast<uint32_t>(image.height));
  ihdr[16] = 8;  // bit depth
  ihdr[17] = 6;  // colour type RGBA
  ihdr[18] = 0;  // deflate
  ihdr[19] = 0;  // adaptive filtering
  ihdr[20] = 0;  // not interlaced
  writeChunkCrc(ihdr, 13);
}

// Closes the file around compressed bytes already in place after the head and IDAT header,
// then gives back the unused tail of the buffer (keeping the block if that fails).
Result<ByteBuffer> finish(ByteBuffer out, int64_t compressed) {
  if (compressed > kPngMaxSide) {
    return Error{ErrorKind::tooLarge, "compressed image data too large for one chunk"};
  }
  uint8_t* idat = out.begin() + kHeadSize;
  const auto idatLength = static_cast<uint32_t>(compressed);
  writeChunkHeader(idat, idatLength, "IDAT");
  writeChunkCrc(idat, idatLength);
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

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Filters every row into one buffer and compresses it in one call.
Result<ByteBuffer> encodeWhole(const RgbaImage& image) {
  const int64_t stride = image.stride();
  const int64_t rawSize = image.height * (stride + 1);
  auto raw = allocateBytes(rawSize, false);
  if (!raw) return raw.asError();
  adviseHugePages(raw->begin(), rawSize);
  for (int64_t y = 0; y < image.height; ++y) {
    filterRow(image.row(y), y > 0 ? image.row(y - 1) : nullptr, stride,
              raw->begin() + y * (stride + 1));
  }

  std::unique_ptr<libdeflate_compressor, CompressorDeleter> c(
      libdeflate_alloc_compressor(kLzLevel));
  if (c == nullptr) return Error{ErrorKind::outOfMemory, "out of memory (compressor)"};
  const size_t bound = libdeflate_zlib_compress_bound(c.get(), static_cast<size_t>(rawSize));
  const int64_t capacity = kHeadSize + 12 + static_cast<int64_t>(bound) + kIendSize;
  auto out = allocateBytes(capacity, false);
  if (!out) return out.asError();
  adviseHugePages(out->begin(), capacity);
  writeHead(out->begin(), image);
  const size_t compressed = libdeflate_zlib_compress(
      c.get(), raw->begin(), static_cast<size_t>(rawSize), out->begin() + kHeadSize + 8, bound);
  if (compressed == 0) return Error{ErrorKind::invalid, "compression failed"};
  return finish(std::move(*out), static_cast<int64_t>(compressed));
}

struct Deflater {
  z_stream z{};
  bool open = false;
  ~Deflater() {
    if (open) deflateEnd(&z);
  }
};

// Filters and compresses a band of rows at a time into an output that grows as needed:
// beside the image it holds one band and the file itself. zlib, run-length or at the reference
// encoder's own settings; the same bytes on every platform.
Result<ByteBuffer> encodeInBands(const RgbaImage& image, Method method) {
  const int64_t stride = image.stride();
  const int64_t line = stride + 1;
  const int64_t bandRows = std::max<int64_t>(1, kBandBytes / line);
  auto band = allocateBytes(bandRows * line, false);
  if (!band) return band.asError();

  Deflater d;
  const int strategy = method == Method::kRuns ? Z_RLE : Z_FILTERED;
  if (deflateInit2(&d.z, 6, Z_DEFLATED, 15, 8, strategy) != Z_OK) {
    return Error{ErrorKind::outOfMemory, "out of memory (compressor)"};
  }
  d.open = true;
  // Room for a quarter of the raw size first; it grows by half when full.
  int64_t capacity = kHeadSize + 12 + kIendSize + image.height * line / 4 + (int64_t{1} << 16);
  auto out = allocateBytes(capacity, false);
  if (!out) return out.asError();
  ByteBuffer file = std::move(*out);
  int64_t written = 0;  // compressed bytes after the IDAT header
  const int64_t reserve = kHeadSize + 8 + 4 + kIendSize;

  for (int64_t y0 = 0; y0 < image.height; y0 += bandRows) {
    const int64_t rows = std::min(bandRows, image.height - y0);
    for (int64_t k = 0; k < rows; ++k) {
      const int64_t y = y0 + k;
      filterRow(image.row(y), y > 0 ? image.row(y - 1) : nullptr, stride, band->begin() + k * line);
    }
    const bool last = y0 + rows == image.height;
    d.z.next_in = band->begin();
    d.z.avail_in = static_cast<uInt>(rows * line);
    int status = Z_OK;
    do {
      if (capacity - reserve - written < (int64_t{1} << 16)) {
        const int64_t grown = capacity + capacity / 2;
        if (static_cast<uint64_t>(grown) > SIZE_MAX) {
          return Error{ErrorKind::outOfMemory, "out of memory"};
        }
        void* p = std::realloc(file.data.get(), static_cast<size_t>(grown));
        if (p == nullptr) {
          return Error{ErrorKind::outOfMemory,
                       "out of memory (" + std::to_string(grown) + " bytes)"};
        }
        (void)file.data.release();
        file.data.reset(static_cast<uint8_t*>(p));
        capacity = grown;
      }
      const int64_t room = std::min<int64_t>(capacity - reserve - written, int64_t{1} << 30);
      d.z.next_out = file.begin() + kHeadSize + 8 + written;
      d.z.avail_out = static_cast<uInt>(room);
      status = deflate(&d.z, last ? Z_FINISH : Z_NO_FLUSH);
      written += room - static_cast<int64_t>(d.z.avail_out);
      if (status == Z_STREAM_ERROR) return Error{ErrorKind::invalid, "compression failed"};
    } while (last ? status != Z_STREAM_END : d.z.avail_in > 0 || d.z.avail_out == 0);
  }
  file.size = capacity;
  writeHead(file.begin(), image);
  return finish(std::move(file), written);
}

// Compressed size of rows [y0, y0 + rows) filtered, each way, with no stream around them.
void sampleSizes(const RgbaImage& image, int64_t y0, int64_t rows, uint8_t* band, uint8_t* out,
                 int64_t outSize, libdeflate_compressor* lz, z_stream* runs, uint64_t* lzTotal,
                 uint64_t* runsTotal) {
  const int64_t line = image.stride() + 1;
  for (int64_t k = 0; k < rows; ++k) {
    const int64_t y = y0 + k;
    filterRow(image.row(y), y > 0 ? image.row(y - 1) : nullptr, image.stride(), band + k * line);
  }
  const auto size = static_cast<size_t>(rows * line);
  *lzTotal += libdeflate_deflate_compress(lz, band, size, out, static_cast<size_t>(outSize));
  deflateReset(runs);
  runs->next_in = band;
  runs->avail_in = static_cast<uInt>(size);
  runs->next_out = out;
  runs->avail_out = static_cast<uInt>(outSize);
  deflate(runs, Z_FINISH);
  *runsTotal += runs->total_out;
}

// Compresses a few bands spread over the image both ways and keeps the smaller. Any failure
// here (memory) picks the general method; the choice depends on the pixels alone.
Method chooseMethod(const RgbaImage& image) {
  const int64_t line = image.stride() + 1;
  const int64_t sampleRows = std::min(image.height, std::max<int64_t>(1, kSampleBytes / line));
  const int64_t bandSize = sampleRows * line;
  auto band = allocateBytes(bandSize, false);
  auto out = allocateBytes(bandSize + bandSize / 8 + 4096, false);
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> lz(
      libdeflate_alloc_compressor(kLzLevel));
  Deflater runs;
  if (!band || !out || lz == nullptr ||
      deflateInit2(&runs.z, 6, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) {
    return Method::kLz;
  }
  runs.open = true;
  uint64_t lzTotal = 0, runsTotal = 0;
  const int64_t samples = std::min<int64_t>(kSamples, image.height / sampleRows);
  for (int64_t k = 0; k < std::max<int64_t>(samples, 1); ++k) {
    const int64_t y0 = samples <= 1 ? 0 : k * (image.height - sampleRows) / (samples - 1);
    sampleSizes(image, y0, sampleRows, band->begin(), out->begin(), out->size, lz.get(), &runs.z,
                &lzTotal, &runsTotal);
  }
  return runsTotal < lzTotal ? Method::kRuns : Method::kLz;
}

}  // namespace

namespace png_detail {

Result<ByteBuffer> encodePngWay(const RgbaImage& image, EncodeWay way) {
  if (image.width < 1 || image.height < 1) {
    return Error{ErrorKind::invalid,
                 "cannot write an empty image (" + sizeText(image.width, image.height) + ")"};
  }
  if (image.width > kPngMaxSide || image.height > kPngMaxSide || image.pixels.begin() == nullptr ||
      image.pixels.size / 4 / image.width < image.height) {
    return Error{ErrorKind::invalid,
                 "cannot write an image of " + sizeText(image.width, image.height)};
  }
  switch (way) {
    case EncodeWay::kLzWhole:
      return encodeWhole(image);
    case EncodeWay::kLzBands:
      return encodeInBands(image, Method::kLz);
    case EncodeWay::kRunsBands:
      return encodeInBands(image, Method::kRuns);
    case EncodeWay::kChosen:
      break;
  }
  const Method method = chooseMethod(image);
  if (method == Method::kLz && image.height * (image.stride() + 1) <= kWholeImageLimit) {
    return encodeWhole(image);
  }
  return encodeInBands(image, method);
}

}  // namespace png_detail

Result<ByteBuffer> encodePng(const RgbaImage& image) {
  return png_detail::encodePngWay(image, png_detail::EncodeWay::kChosen);
}

}  // namespace mirvane
