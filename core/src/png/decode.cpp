#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adler32.h"
#include "chunks.h"
#include "filters.h"
#include "internal.h"
#include "mirvane/png.h"

namespace mirvane {
namespace {

using namespace png_detail;

// libspng never sees the chunks it would keep (see SpngInput); these caps only keep any it
// still would from tying up memory. Image data is bounded by the image limits, not by these.
constexpr size_t kChunkSizeLimit = size_t{16} << 20;
constexpr size_t kChunkCacheLimit = size_t{64} << 20;

// Deflate makes at most 1032 bytes of each byte of its stream (a 258-byte match in two bits).
constexpr uint64_t kMaxInflateRatio = 1032;

Error tooLarge(int64_t w, int64_t h, const PngDecodeLimits& limits) {
  return tooLargeError("image", w, h, limits.maxSide, limits.maxBytes);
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

Error decodeError(int err, const uint8_t* data, size_t size, const PngDecodeLimits& limits) {
  switch (err) {
    case SPNG_IO_EOF:
    case SPNG_EOF:
    case SPNG_EIDAT_TOO_SHORT:
      return {ErrorKind::invalid, "the file is truncated"};
    case SPNG_ESIGNATURE:
      return {ErrorKind::invalid, "not a PNG file"};
    case SPNG_ECHUNK_CRC:
      return {ErrorKind::invalid, "bad checksum in the file (it is damaged)"};
    case SPNG_EZLIB:
    case SPNG_EIDAT_STREAM:
      return {ErrorKind::invalid, "damaged image data"};
    case SPNG_EMEM:
      return {ErrorKind::outOfMemory, "out of memory"};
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
      return {ErrorKind::invalid, "invalid image size " + sizeText(w, h)};
    }
    case SPNG_ECHUNK_LIMITS:
      return {ErrorKind::tooLarge,
              "the file holds more metadata than the decoder keeps (1000 chunks, 16 MiB a chunk, "
              "64 MiB in all)"};
    default:
      break;
  }
  const char* text = spng_strerror(err);
  return {ErrorKind::invalid,
          std::string("damaged PNG file (") + (text != nullptr ? text : "unknown error") + ")"};
}

// The chunks libspng would keep in memory, which the decode never uses: text, colour profiles,
// suggested palettes and Exif. libspng keeps at most 1000 of them, so a file with more would
// fail, and sets each one's stated size aside before reading it.
bool keptByLibspngAlone(const Chunk& chunk) {
  return chunk.is("tEXt") || chunk.is("zTXt") || chunk.is("iTXt") || chunk.is("iCCP") ||
         chunk.is("sPLT") || chunk.is("eXIf");
}

// What one walk over the chunks in the buffer finds before spng sees them.
struct ChunkWalk {
  bool intact = true;      // every complete critical chunk, and every one spng is not shown
                           // (keptByLibspngAlone), has a good checksum
  size_t readable = 0;     // the bytes spng is handed (see walkChunks)
  uint64_t imageData = 0;  // the image data chunks' bytes in the file, a cut one's included
};

// spng stops reading once it has every row, so the checksum of the last image data chunk would
// go unchecked: the walk checks every critical chunk that is complete in the buffer, and every
// one spng is not shown (a damaged file stays damaged). spng also allocates an ancillary chunk
// at its stated length before reading it, so a short file could make it hold up to the chunk
// cache limit: spng is handed only the bytes before the first ancillary chunk that claims more
// than the file holds (one cut right after its type included), and reports the file as
// truncated there.
ChunkWalk walkChunks(const uint8_t* data, size_t size) {
  ChunkWalk walk{true, size};
  ChunkCursor cursor{data, size};
  Chunk chunk;
  for (;;) {
    const ChunkRead read = readChunk(cursor, &chunk);
    if (read == ChunkRead::kCut && !chunk.critical()) walk.readable = static_cast<size_t>(chunk.at);
    if (read == ChunkRead::kCut && chunk.is("IDAT")) walk.imageData += size - (chunk.at + 8);
    if (read != ChunkRead::kWhole) break;  // a bad length is spng's to report
    if (chunk.is("IDAT")) walk.imageData += chunk.length;
    if ((chunk.critical() || keptByLibspngAlone(chunk)) && !chunk.crcOk()) {
      walk.intact = false;
      break;
    }
    if (chunk.is("IEND")) break;
  }
  return walk;
}

// The bytes libspng reads: the first `size` of the file, without the whole chunks that
// keptByLibspngAlone names.
struct SpngInput {
  const uint8_t* file = nullptr;
  size_t size = 0;
  uint64_t at = 0;                        // the next byte to hand on
  uint64_t chunkEnd = sizeof kSignature;  // where the chunk being read ends: a chunk starts there

  // At a chunk's start: passes over the chunks not shown, and finds where the next one ends.
  void skipUnshown() {
    ChunkCursor cursor{file, size, at};
    Chunk chunk;
    while (readChunk(cursor, &chunk) == ChunkRead::kWhole) {
      if (!keptByLibspngAlone(chunk)) {
        chunkEnd = chunk.end();
        return;
      }
      at = chunk.end();
    }
    chunkEnd = UINT64_MAX;  // no whole chunk from here: the rest as it is
  }

  static int read(spng_ctx*, void* user, void* dest, size_t length) {
    auto& in = *static_cast<SpngInput*>(user);
    auto* out = static_cast<uint8_t*>(dest);
    while (length > 0) {
      if (in.at == in.chunkEnd) in.skipUnshown();
      if (in.at >= in.size) return SPNG_IO_EOF;
      const uint64_t n =
          std::min<uint64_t>(length, std::min<uint64_t>(in.size, in.chunkEnd) - in.at);
      std::memcpy(out, in.file + in.at, static_cast<size_t>(n));
      out += n;
      length -= static_cast<size_t>(n);
      in.at += n;
    }
    return 0;
  }
};

// A libspng decoder with our limits, reading the file's first `size` bytes through SpngInput.
struct SpngContext {
  spng_ctx* ctx = spng_ctx_new(0);
  SpngInput input;  // spng holds its address
  SpngContext() = default;
  SpngContext(const SpngContext&) = delete;
  SpngContext& operator=(const SpngContext&) = delete;
  ~SpngContext() { spng_ctx_free(ctx); }

  int open(const uint8_t* data, size_t size, const PngDecodeLimits& limits);
};

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Reverses the filters of rows [first, end) in place and returns the Adler-32 of their filtered
// lines, from 1. The first row's filter must not read the row above unless first is 0; the
// filtered lines from row tailFirst on are read from tail when it is given. Each line is summed
// just before it is unfiltered, while it is in cache.
uint32_t unfilterRows(uint8_t* buffer, int64_t stride, int64_t first, int64_t end,
                      const uint8_t* tail, int64_t tailFirst) {
  uint32_t adler = 1;
  for (int64_t y = first; y < end; ++y) {
    const uint8_t* line = tail != nullptr && y >= tailFirst ? tail + (y - tailFirst) * (stride + 1)
                                                            : buffer + y * (stride + 1);
    adler = adler32(adler, line, static_cast<size_t>(stride + 1));
    uint8_t* dst = buffer + y * stride;
    unfilterRow(line[0], line + 1, dst, y > 0 ? dst - stride : nullptr, stride);
  }
  return adler;
}

// The zlib wrapper of the image data: deflate, a window of at most 32 KiB, no preset dictionary.
bool zlibHeaderOk(const uint8_t* stream) {
  const uint32_t header = uint32_t{stream[0]} << 8 | stream[1];
  return header % 31 == 0 && (header >> 8 & 0xF) == 8 && (header >> 12) <= 7 &&
         (header >> 5 & 1) == 0;
}

// The data of a run of image data chunks made one stream inside the file: each chunk's data
// after the first moves toward the start over the CRC and header before it, which are kept
// aside. The destructor moves the data back and restores them, leaving the file as it was.
struct JoinedRun {
  uint8_t* file = nullptr;
  uint64_t start = 0;  // the first chunk's data, where the stream starts
  uint64_t total = 0;  // the stream's bytes
  ByteBuffer gaps;     // the 12 bytes before each moved chunk's data, in file order
  uint64_t moved = 0;

  JoinedRun() = default;
  JoinedRun(const JoinedRun&) = delete;
  JoinedRun& operator=(const JoinedRun&) = delete;
  ~JoinedRun() {
    // Last chunk first: each moves back over bytes that only the chunks after it used.
    uint64_t end = start + total + 12 * moved;  // where the last chunk's data ends in the file
    for (uint64_t k = moved; k > 0; --k) {
      const uint8_t* gap = gaps.begin() + (k - 1) * 12;
      const uint32_t length = readBe32(gap + 4);
      end -= length;
      std::memmove(file + end, file + end - 12 * k, length);
      std::memcpy(file + end - 12, gap, 12);
      end -= 12;
    }
  }
};

// Joins `chunks` consecutive whole chunks, the first at `first`, into run (gaps has room for
// the headers of all but the first).
void joinRun(size_t size, uint64_t first, uint64_t chunks, JoinedRun* run) {
  ChunkCursor cursor{run->file, size, first};
  Chunk chunk;
  readChunk(cursor, &chunk);
  uint8_t* end = run->file + run->start + chunk.length;
  for (uint64_t k = 1; k < chunks; ++k) {
    readChunk(cursor, &chunk);  // its header lies beyond what the moves so far wrote
    std::memcpy(run->gaps.begin() + run->moved * 12, run->file + chunk.at - 4, 12);
    std::memmove(end, chunk.data(), chunk.length);
    end += chunk.length;
    ++run->moved;
  }
}

// The caller's room, when it holds a block of at least bytes.
bool fitsRoom(const ByteBuffer* room, int64_t bytes) {
  return room != nullptr && room->begin() != nullptr && room->size >= bytes;
}

// The caller's room, taken: the room is left empty.
ByteBuffer takeRoom(ByteBuffer* room) {
  return std::move(*room);
}

// 8-bit RGBA, not interlaced: the image data, from consecutive IDAT chunks, must inflate to
// exactly the scanlines behind a good Adler-32 and use only the five filter types.
bool decodeFast(uint8_t* data, size_t size, int64_t w, int64_t h, const ParallelFor& parallel,
                ByteBuffer* room, RgbaImage* out) {
  // Find the first IDAT, then take the run of IDAT chunks that follows it.
  ChunkCursor cursor{data, size};
  Chunk chunk;
  do {
    if (readChunk(cursor, &chunk) != ChunkRead::kWhole || chunk.is("IEND")) return false;
  } while (!chunk.is("IDAT"));
  const int64_t stride = w * 4;
  const int64_t rawSize = h * (stride + 1);
  // A sane writer stays within a few bytes per 16 KiB of the raw size; much more is junk.
  const int64_t maxCompressed = rawSize + rawSize / 8 + (int64_t{1} << 20);
  const uint64_t first = chunk.at;
  uint64_t total = chunk.length;
  uint64_t chunks = 1;
  while (readChunk(cursor, &chunk) == ChunkRead::kWhole && chunk.is("IDAT")) {
    total += chunk.length;
    ++chunks;
  }
  if (total < 6 || total > static_cast<uint64_t>(maxCompressed)) return false;
  // The headers kept aside stay small beside the data; data split finer is left to libspng.
  const uint64_t gapBytes = 12 * (chunks - 1);
  if (gapBytes > total / 64 + (uint64_t{64} << 10)) return false;

  JoinedRun run;
  run.file = data;
  run.start = first + 8;
  run.total = total;
  if (chunks > 1) {
    auto gaps = allocateBytes(static_cast<int64_t>(gapBytes), false);
    if (!gaps) return false;
    run.gaps = std::move(*gaps);
    joinRun(size, first, chunks, &run);
  }
  const uint8_t* stream = data + run.start;
  // The scanlines, then the pixels in place: in the caller's room when it is large enough.
  const bool inRoom = fitsRoom(room, rawSize);
  Result<ByteBuffer> pixels =
      inRoom ? Result<ByteBuffer>(ByteBuffer{}) : allocateBytes(rawSize, false);
  if (!pixels) return false;
  uint8_t* const buffer = inRoom ? room->begin() : pixels->begin();
  touchPages(buffer, rawSize, parallel);
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
  if (d == nullptr || !zlibHeaderOk(stream)) return false;
  // With no room for more and no count of bytes written, anything but exactly rawSize bytes is
  // a failure. The Adler-32 behind the deflate data is checked by the unfilter as it reads each
  // line (one pass over the scanlines instead of two).
  size_t used = 0;
  if (libdeflate_deflate_decompress_ex(d.get(), stream + 2, static_cast<size_t>(total) - 6, buffer,
                                       static_cast<size_t>(rawSize), &used,
                                       nullptr) != LIBDEFLATE_SUCCESS) {
    return false;
  }
  const uint32_t expectedAdler = readBe32(stream + 2 + used);
  uint32_t adler = 0;
  if (!unfilterRgba8(buffer, w, h, parallel, 0, &adler) || adler != expectedAdler) {
    return false;
  }
  if (inRoom) *pixels = takeRoom(room);
  pixels->size = w * h * 4;  // the block stays h bytes longer; free() does not mind
  out->width = w;
  out->height = h;
  out->pixels = std::move(*pixels);
  return true;
}

int SpngContext::open(const uint8_t* data, size_t size, const PngDecodeLimits& limits) {
  if (ctx == nullptr) return SPNG_EMEM;
  int64_t sideLimit = limits.maxSide < 1 ? 1 : limits.maxSide;
  if (sideLimit > kPngMaxSide) sideLimit = kPngMaxSide;
  spng_set_image_limits(ctx, static_cast<uint32_t>(sideLimit), static_cast<uint32_t>(sideLimit));
  spng_set_chunk_limits(ctx, kChunkSizeLimit, kChunkCacheLimit);
  input.file = data;
  input.size = size;
  return spng_set_png_stream(ctx, &SpngInput::read, &input);
}

// Whether imageData bytes of image data are too few for the image the header claims, whatever
// they hold: they could not fill even the pixels' own bits, filter bytes aside.
bool dataTooShortFor(uint64_t imageData, const spng_ihdr& ihdr) {
  static constexpr double kChannels[7] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
  const double channels = ihdr.color_type < 7 ? kChannels[ihdr.color_type] : 0;
  // In doubles: 2^31 × 2^31 pixels of 64 bits overflow 64-bit integers.
  const double bytes = static_cast<double>(ihdr.width) * static_cast<double>(ihdr.height) *
                       channels * ihdr.bit_depth / 8;
  return static_cast<double>(imageData) * kMaxInflateRatio + 65536 < bytes;
}

// The fast path for the files it covers. spng reads and checks the header and every chunk
// before the image data first, so a file that spng refuses never takes it; any fault makes it
// give up, and the caller decodes with spng alone, which then gives the exact error (image data
// too short for the image is left to it too, before the scanlines are set aside).
bool tryFast(uint8_t* data, const ChunkWalk& walk, const PngDecodeLimits& limits,
             const ParallelFor& parallel, ByteBuffer* room, RgbaImage* out) {
  const size_t size = walk.readable;
  SpngContext s;
  spng_ihdr ihdr{};
  spng_trns trns{};
  if (s.open(data, size, limits) != 0 || spng_get_ihdr(s.ctx, &ihdr) != 0) return false;
  const int64_t w = ihdr.width;
  const int64_t h = ihdr.height;
  if (!fitsImageLimits(w, h, limits.maxSide, limits.maxBytes)) return false;
  if (dataTooShortFor(walk.imageData, ihdr)) return false;
  if (ihdr.bit_depth != 8 || ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
      ihdr.interlace_method != 0) {
    return false;
  }
  const int chunksBefore = spng_get_trns(s.ctx, &trns);
  if (chunksBefore != 0 && chunksBefore != SPNG_ECHUNKAVAIL) return false;
  return decodeFast(data, size, w, h, parallel, room, out);
}

// What every path checks first: the signature and each critical chunk's checksum. The bytes to
// hand on and the image data's size (see walkChunks), or the error.
Result<ChunkWalk> checkFile(const uint8_t* data, size_t size, const PngDecodeLimits& limits) {
  if (size == 0 || data == nullptr) return Error{ErrorKind::invalid, "the file is empty"};
  if (!looksLikePng(data, size)) {
    // Eight bytes that start like the signature are a cut-off PNG, not some other format.
    if (size < sizeof kSignature && std::memcmp(data, kSignature, size) == 0) {
      return Error{ErrorKind::invalid, "the file is truncated"};
    }
    return Error{ErrorKind::invalid, "not a PNG file"};
  }
  const ChunkWalk walk = walkChunks(data, size);
  if (!walk.intact) return decodeError(SPNG_ECHUNK_CRC, data, size, limits);
  return walk;
}

// The error spng finds in a file whose image data is too short (dataTooShortFor), decoding it a
// row at a time into one row, so that the claimed image is never set aside; 0 should the file
// decode after all.
int rowByRowError(const uint8_t* data, size_t size, const PngDecodeLimits& limits, int64_t width) {
  SpngContext s;
  auto row = allocateBytes(width * 4, false);
  if (!row) return SPNG_EMEM;
  int err = s.open(data, size, limits);
  if (err == 0) {
    err = spng_decode_image(s.ctx, nullptr, 0, SPNG_FMT_RGBA8,
                            SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
  }
  while (err == 0) err = spng_decode_row(s.ctx, row->begin(), static_cast<size_t>(width * 4));
  return err == SPNG_EOI ? 0 : err;
}

// A file that checkFile passed (walk: what it found) through spng alone.
Result<RgbaImage> decodeWithSpng(const uint8_t* data, const ChunkWalk& walk,
                                 const PngDecodeLimits& limits, ByteBuffer* room) {
  const size_t size = walk.readable;
  SpngContext s;
  int err = s.open(data, size, limits);
  if (err != 0) return decodeError(err, data, size, limits);

  spng_ihdr ihdr{};
  err = spng_get_ihdr(s.ctx, &ihdr);
  if (err != 0) return decodeError(err, data, size, limits);
  const int64_t w = ihdr.width;
  const int64_t h = ihdr.height;
  if (!fitsImageLimits(w, h, limits.maxSide, limits.maxBytes)) {
    return tooLarge(w, h, limits);
  }

  size_t length = 0;
  err = spng_decoded_image_size(s.ctx, SPNG_FMT_RGBA8, &length);
  if (err != 0) return decodeError(err, data, size, limits);
  if (static_cast<uint64_t>(length) != static_cast<uint64_t>(w * h * 4)) {
    return Error{ErrorKind::invalid, "unexpected decoded size for " + sizeText(w, h) + " pixels"};
  }

  if (dataTooShortFor(walk.imageData, ihdr)) {
    // Never 0 by the bound; were it, the whole decode below would give what it gives.
    if (int found = rowByRowError(data, size, limits, w); found != 0) {
      return decodeError(found, data, size, limits);
    }
  }

  const bool inRoom = fitsRoom(room, w * h * 4);
  auto image = inRoom ? Result<RgbaImage>(RgbaImage{w, h, {}}) : makeImage(w, h, false);
  if (!image) return image;
  uint8_t* const pixels = inRoom ? room->begin() : image->pixels.begin();
  // tRNS applies; gamma and colour profiles are left alone so stored values come out unchanged.
  err = spng_decode_image(s.ctx, pixels, length, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  if (err != 0) return decodeError(err, data, size, limits);
  if (inRoom) {
    image->pixels = takeRoom(room);
    image->pixels.size = w * h * 4;
  }
  return image;
}

}  // namespace

namespace png_detail {

void touchPages(uint8_t* p, int64_t size, const ParallelFor& parallel) {
  constexpr int64_t kPage = 4096, kBand = int64_t{8} << 20;
  parallel((size + kBand - 1) / kBand, [&](int64_t band) {
    const int64_t end = std::min(size, (band + 1) * kBand);
    for (int64_t i = band * kBand; i < end; i += kPage) p[i] = 0;
  });
}

bool unfilterRgba8(uint8_t* buffer, int64_t width, int64_t height, const ParallelFor& parallel,
                   int64_t segmentRows, uint32_t* adler) {
  const int64_t stride = width * 4;
  const int64_t line = stride + 1;
  for (int64_t y = 0; y < height; ++y) {
    if (buffer[y * line] > 4) return false;
  }
  // Rows filtered with None or Sub do not read the row above, so the rows from one to the next
  // can be unfiltered on their own. A segment starting at row y writes its pixels from y * stride
  // on, over the last ceil(y / line) lines before it, which the segment before still reads: those
  // lines are copied first, and a segment starts only where they all belong to the one before.
  // The copies stay within a sixteenth of the image (about one line a segment for a square one).
  const int64_t targetRows =
      segmentRows > 0 ? segmentRows : std::max<int64_t>(1, (int64_t{4} << 20) / stride);
  const int64_t copyBudget = std::max(line, height * line / 16);
  const auto overwritten = [line](int64_t y) { return (y + line - 1) / line; };
  std::vector<int64_t> starts{0};
  int64_t copied = 0;
  for (int64_t target = targetRows; target < height; target += targetRows) {
    int64_t y = std::max(target, starts.back() + 1);
    while (y < height && (buffer[y * line] > 1 || y - overwritten(y) < starts.back())) ++y;
    if (y >= height || copied + overwritten(y) * line > copyBudget) break;
    starts.push_back(y);
    copied += overwritten(y) * line;
  }
  const int64_t segments = static_cast<int64_t>(starts.size());
  const auto start = [&starts](int64_t k) { return starts[static_cast<size_t>(k)]; };
  ByteBuffer saved;
  std::vector<int64_t> savedAt(static_cast<size_t>(segments), 0);  // segment k's lines in saved
  if (segments > 1) {
    auto copies = allocateBytes(copied, false);
    if (!copies) {  // no room for the copies: one segment, as written
      const uint32_t sum = unfilterRows(buffer, stride, 0, height, nullptr, 0);
      if (adler != nullptr) *adler = sum;
      return true;
    }
    saved = std::move(*copies);
    int64_t at = 0;
    for (int64_t k = 1; k < segments; ++k) {
      const int64_t bytes = overwritten(start(k)) * line;
      savedAt[static_cast<size_t>(k - 1)] = at;
      std::memcpy(saved.begin() + at, buffer + start(k) * line - bytes, static_cast<size_t>(bytes));
      at += bytes;
    }
  }
  std::vector<uint32_t> sums(static_cast<size_t>(segments));
  parallel(segments, [&](int64_t k) {
    const bool last = k + 1 == segments;
    const int64_t end = last ? height : start(k + 1);
    sums[static_cast<size_t>(k)] =
        unfilterRows(buffer, stride, start(k), end,
                     last ? nullptr : saved.begin() + savedAt[static_cast<size_t>(k)],
                     last ? 0 : end - overwritten(end));
  });
  if (adler != nullptr) {
    *adler = sums[0];
    for (int64_t k = 1; k < segments; ++k) {
      const int64_t rows = (k + 1 == segments ? height : starts[static_cast<size_t>(k + 1)]) -
                           starts[static_cast<size_t>(k)];
      *adler = adler32Combine(*adler, sums[static_cast<size_t>(k)], rows * line);
    }
  }
  return true;
}

bool decodeFastPath(uint8_t* data, size_t size, const ParallelFor& parallel, RgbaImage* out) {
  return tryFast(data, walkChunks(data, size), {}, parallel, nullptr, out);
}

Result<RgbaImage> decodePngReference(const uint8_t* data, size_t size,
                                     const PngDecodeLimits& limits) {
  auto walk = checkFile(data, size, limits);
  if (!walk) return walk.asError();
  return decodeWithSpng(data, *walk, limits, nullptr);
}

}  // namespace png_detail

bool looksLikePng(const uint8_t* data, size_t size) {
  return data != nullptr && size >= sizeof kSignature &&
         std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

Result<RgbaImage> decodePng(uint8_t* data, size_t size, const PngDecodeLimits& limits,
                            const ParallelFor& parallel, ByteBuffer* room) {
  auto walk = checkFile(data, size, limits);
  if (!walk) return walk.asError();
  RgbaImage image;
  if (tryFast(data, *walk, limits, parallel, room, &image)) return image;
  return decodeWithSpng(data, *walk, limits, room);
}

int64_t pngDecodeRoom(int64_t width, int64_t height, const PngDecodeLimits& limits) {
  if (width < 1 || height < 1 || !fitsImageLimits(width, height, limits.maxSide, limits.maxBytes)) {
    return 0;
  }
  return (width * 4 + 1) * height;
}

}  // namespace mirvane
