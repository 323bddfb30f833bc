#include "mirvane/png.h"

#include <libdeflate.h>
#include <spng.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace mirvane {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr int64_t kPngMaxSide = 0x7fffffff;  // the format's own limit on width and height

// Ancillary chunks (text, profiles) are never used; these caps only keep hostile ones from
// tying up memory. Image data is bounded by the image limits, not by these.
constexpr size_t kChunkSizeLimit = size_t{16} << 20;
constexpr size_t kChunkCacheLimit = size_t{64} << 20;

// Chosen together with the row filter below (see filterRows).
constexpr int kCompressionLevel = 6;

std::string sizeText(int64_t w, int64_t h) {
  return std::to_string(w) + " × " + std::to_string(h);
}

std::string tooLarge(int64_t w, int64_t h, const PngDecodeLimits& limits) {
  return "image of " + sizeText(w, h) + " pixels is too large (limit " +
         std::to_string(limits.maxSide) + " pixels a side and " +
         std::to_string(limits.maxBytes / (1024 * 1024)) + " MiB of RGBA)";
}

uint32_t readBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void writeBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Width and height as the header states them, for messages about files that spng refused
// before handing out the header. Zero when the bytes are not there.
void headerSize(const uint8_t* data, size_t size, int64_t* w, int64_t* h) {
  *w = 0;
  *h = 0;
  if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
    *w = readBe32(data + 16);
    *h = readBe32(data + 20);
  }
}

std::string decodeError(int err, const uint8_t* data, size_t size, const PngDecodeLimits& limits) {
  switch (err) {
    case SPNG_IO_EOF:
    case SPNG_EOF:
    case SPNG_EIDAT_TOO_SHORT:
      return "the file is truncated";
    case SPNG_ESIGNATURE:
      return "not a PNG file";
    case SPNG_ECHUNK_CRC:
      return "bad checksum in the file (it is damaged)";
    case SPNG_EZLIB:
    case SPNG_EIDAT_STREAM:
      return "damaged image data";
    case SPNG_EMEM:
      return "out of memory";
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
    case SPNG_EOVERFLOW: {
      int64_t w, h;
      headerSize(data, size, &w, &h);
      return tooLarge(w, h, limits);
    }
    case SPNG_EWIDTH:
    case SPNG_EHEIGHT: {
      int64_t w, h;
      headerSize(data, size, &w, &h);
      return "invalid image size " + sizeText(w, h);
    }
    case SPNG_ECHUNK_LIMITS:
      return "a chunk in the file is too large";
    default:
      break;
  }
  const char* text = spng_strerror(err);
  return std::string("damaged PNG file (") + (text != nullptr ? text : "unknown error") + ")";
}

// spng stops reading once it has every row, so the checksum of the last image data chunk would
// go unchecked; this walk checks every critical chunk that is complete in the buffer.
bool criticalChunksIntact(const uint8_t* data, size_t size) {
  uint64_t at = sizeof kSignature;
  while (at + 12 <= size) {
    const uint32_t length = readBe32(data + at);
    if (length > kPngMaxSide || at + 12 + length > size) break;  // spng reports it
    const uint8_t* type = data + at + 4;
    const bool critical = (type[0] & 0x20) == 0;
    if (critical && libdeflate_crc32(0, type, size_t{length} + 4) != readBe32(type + 4 + length)) {
      return false;
    }
    if (std::memcmp(type, "IEND", 4) == 0) break;
    at += 12 + uint64_t{length};
  }
  return true;
}

struct SpngContext {
  spng_ctx* ctx = spng_ctx_new(0);
  ~SpngContext() { spng_ctx_free(ctx); }
};

struct Compressor {
  libdeflate_compressor* c = libdeflate_alloc_compressor(kCompressionLevel);
  ~Compressor() { libdeflate_free_compressor(c); }
};

// Sum of the filtered bytes taken as signed magnitudes: the usual estimate of how well a row
// will compress. Blocks of 64 keep the inner loop in 16-bit lanes so that it vectorises.
struct RowCosts {
  uint64_t sub = 0;
  uint64_t up = 0;
};

inline uint8_t magnitude(uint8_t v) {
  const auto negated = static_cast<uint8_t>(-v);
  return v < negated ? v : negated;
}

RowCosts rowCosts(const uint8_t* row, const uint8_t* above, int64_t stride) {
  RowCosts c;
  int64_t i = 4;
  for (; i + 64 <= stride; i += 64) {
    uint16_t sub = 0, up = 0;
    for (int64_t k = i; k < i + 64; ++k) {
      sub = static_cast<uint16_t>(sub + magnitude(static_cast<uint8_t>(row[k] - row[k - 4])));
      up = static_cast<uint16_t>(up + magnitude(static_cast<uint8_t>(row[k] - above[k])));
    }
    c.sub += sub;
    c.up += up;
  }
  for (; i < stride; ++i) {
    c.sub += magnitude(static_cast<uint8_t>(row[i] - row[i - 4]));
    c.up += magnitude(static_cast<uint8_t>(row[i] - above[i]));
  }
  return c;
}

// Each row gets filter Sub (1) or Up (2), whichever leaves the smaller bytes. Measured on
// sprite sheets against the other filters and per-row choices at several levels, this with
// libdeflate level 6 writes files smaller than the reference encoder's defaults at about four
// times its speed; the full five-way choice costs more time and compresses no better.
void filterRows(const RgbaImage& image, uint8_t* out) {
  const int64_t stride = image.stride();
  for (int64_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.row(y);
    uint8_t* dst = out + y * (stride + 1);
    const uint8_t* above = y > 0 ? image.row(y - 1) : nullptr;
    const bool up = above != nullptr && [&] {
      const RowCosts c = rowCosts(row, above, stride);
      return c.up <= c.sub;
    }();
    dst[0] = up ? 2 : 1;
    ++dst;
    if (up) {
      for (int64_t i = 0; i < stride; ++i) dst[i] = static_cast<uint8_t>(row[i] - above[i]);
    } else {
      std::memcpy(dst, row, 4);  // rows hold whole pixels, so at least 4 bytes
      for (int64_t i = 4; i < stride; ++i) dst[i] = static_cast<uint8_t>(row[i] - row[i - 4]);
    }
  }
}

// A fresh buffer costs a page fault per 4 KiB page on first touch, which for a big sheet's
// scanlines took as long as half the compression. Huge pages take one fault per 2 MiB. Only
// for blocks large enough to be mapped on their own, so no other allocation shares the advice.
void adviseHugePages(uint8_t* p, int64_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr int64_t kMinSize = int64_t{32} << 20;
  constexpr uintptr_t kPage = 4096;
  if (size < kMinSize) return;
  const auto start = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(size)) & ~(kPage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)p;
  (void)size;
#endif
}

void writeChunkHeader(uint8_t* p, uint32_t length, const char* type) {
  writeBe32(p, length);
  std::memcpy(p + 4, type, 4);
}

// CRC over type and data, which start 4 bytes after the chunk start.
void writeChunkCrc(uint8_t* chunk, uint32_t length) {
  uint32_t crc = libdeflate_crc32(0, chunk + 4, size_t{length} + 4);
  writeBe32(chunk + 8 + length, crc);
}

}  // namespace

bool looksLikePng(const uint8_t* data, size_t size) {
  return data != nullptr && size >= sizeof kSignature &&
         std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

Result<RgbaImage> decodePng(const uint8_t* data, size_t size, const PngDecodeLimits& limits) {
  using R = Result<RgbaImage>;
  if (size == 0 || data == nullptr) return R::failure("the file is empty");
  if (!looksLikePng(data, size)) {
    // Eight bytes that start like the signature are a cut-off PNG, not some other format.
    if (size < sizeof kSignature && std::memcmp(data, kSignature, size) == 0) {
      return R::failure("the file is truncated");
    }
    return R::failure("not a PNG file");
  }

  if (!criticalChunksIntact(data, size)) {
    return R::failure(decodeError(SPNG_ECHUNK_CRC, data, size, limits));
  }

  SpngContext s;
  if (s.ctx == nullptr) return R::failure("out of memory");
  int64_t sideLimit = limits.maxSide < 1 ? 1 : limits.maxSide;
  if (sideLimit > kPngMaxSide) sideLimit = kPngMaxSide;
  spng_set_image_limits(s.ctx, static_cast<uint32_t>(sideLimit), static_cast<uint32_t>(sideLimit));
  spng_set_chunk_limits(s.ctx, kChunkSizeLimit, kChunkCacheLimit);
  int err = spng_set_png_buffer(s.ctx, data, size);
  if (err != 0) return R::failure(decodeError(err, data, size, limits));

  spng_ihdr ihdr{};
  err = spng_get_ihdr(s.ctx, &ihdr);
  if (err != 0) return R::failure(decodeError(err, data, size, limits));
  const int64_t w = ihdr.width;
  const int64_t h = ihdr.height;
  if (w > limits.maxSide || h > limits.maxSide || w * h > limits.maxBytes / 4) {
    return R::failure(tooLarge(w, h, limits));
  }

  size_t length = 0;
  err = spng_decoded_image_size(s.ctx, SPNG_FMT_RGBA8, &length);
  if (err != 0) return R::failure(decodeError(err, data, size, limits));
  if (static_cast<uint64_t>(length) != static_cast<uint64_t>(w * h * 4)) {
    return R::failure("unexpected decoded size for " + sizeText(w, h) + " pixels");
  }

  auto image = makeImage(w, h, false);
  if (!image) return image;
  adviseHugePages(image->pixels.begin(), image->pixels.size);
  // tRNS applies; gamma and colour profiles are left alone so stored values come out unchanged.
  err = spng_decode_image(s.ctx, image->pixels.begin(), length, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  if (err != 0) return R::failure(decodeError(err, data, size, limits));
  return image;
}

Result<ByteBuffer> encodePng(const RgbaImage& image) {
  using R = Result<ByteBuffer>;
  if (image.width < 1 || image.height < 1) {
    return R::failure("cannot write an empty image (" + sizeText(image.width, image.height) + ")");
  }
  if (image.width > kPngMaxSide || image.height > kPngMaxSide || image.pixels.begin() == nullptr ||
      image.pixels.size / 4 / image.width < image.height) {
    return R::failure("cannot write an image of " + sizeText(image.width, image.height));
  }

  // Filtered scanlines: one filter byte, then the row.
  const int64_t rawSize = image.height * (image.stride() + 1);
  auto raw = allocateBytes(rawSize, false);
  if (!raw) return R::failure(raw.error);
  adviseHugePages(raw->begin(), rawSize);
  filterRows(image, raw->begin());

  Compressor compressor;
  if (compressor.c == nullptr) return R::failure("out of memory (compressor)");
  const size_t bound = libdeflate_zlib_compress_bound(compressor.c, static_cast<size_t>(rawSize));

  constexpr int64_t kHeadSize = 8 + 12 + 13;  // signature, IHDR chunk
  constexpr int64_t kIendSize = 12;
  const int64_t capacity = kHeadSize + 8 + static_cast<int64_t>(bound) + 4 + kIendSize;
  auto out = allocateBytes(capacity, false);
  if (!out) return R::failure(out.error);
  adviseHugePages(out->begin(), capacity);
  uint8_t* p = out->begin();

  const size_t compressed = libdeflate_zlib_compress(
      compressor.c, raw->begin(), static_cast<size_t>(rawSize), p + kHeadSize + 8, bound);
  raw->data.reset();
  if (compressed == 0) return R::failure("compression failed");
  if (compressed > static_cast<size_t>(kPngMaxSide)) {
    return R::failure("compressed image data too large for one chunk");
  }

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

  uint8_t* idat = p + kHeadSize;
  const auto idatLength = static_cast<uint32_t>(compressed);
  writeChunkHeader(idat, idatLength, "IDAT");
  writeChunkCrc(idat, idatLength);

  uint8_t* iend = idat + 12 + compressed;
  writeChunkHeader(iend, 0, "IEND");
  writeChunkCrc(iend, 0);

  const int64_t total = kHeadSize + 12 + static_cast<int64_t>(compressed) + kIendSize;
  // Give back the unused tail of the worst-case buffer; keep the block if that fails.
  if (void* shrunk = std::realloc(out->data.get(), static_cast<size_t>(total))) {
    (void)out->data.release();
    out->data.reset(static_cast<uint8_t*>(shrunk));
  }
  out->size = total;
  return out;
}

}  // namespace mirvane
