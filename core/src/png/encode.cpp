#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adler32.h"
#include "chunks.h"
#include "deflate_blocks.h"
#include "filters.h"
#include "internal.h"
#include "mirvane/png.h"

namespace mirvane {
namespace {

using namespace png_detail;

// Two ways to compress, chosen per image by compressing samples both ways (see chosenMethod).
// Measured on easy and heavy sprite sheets and on game art (see core/bench), with the
// Sub/Up/Paeth choice of filterRow: libdeflate for art with repeats (flat or pixel art, copies of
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
// Pieces in flight at once, a step of the whole-image encode (at most this many threads work
// together): their output buffers (about 320 KiB each) are reused step after step, and so are
// the workers' compressors and scratch (about 1.3 MiB each, one per thread), so that memory
// beside the image is the file written and these.
constexpr int64_t kSlots = 16;
// The method is chosen on this many groups of this many LZ pieces, spread over the image.
constexpr int64_t kSampleGroups = 4;
constexpr int64_t kSamplePieces = 2;
static_assert(kSampleGroups * kSamplePieces <= kSlots, "the samples fit in one step");

// ---- Chunks ----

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

// ---- One piece ----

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

// Scratch for compressing one piece at a time: the band where a source paints it, the filtered
// piece and the compressors, each made on first use and grown when a piece needs more. No byte
// depends on which worker compressed a piece.
struct Worker {
  std::atomic<bool> busy{false};  // taken by a task of the encode's loop
  ByteBuffer pixels;
  ByteBuffer raw;
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> lz;
  Deflater runs;
};

// What a piece (of which it is the largest) needs of a worker and of the buffer it is
// compressed into: every piece fits compressed either way (their bounds are below a quarter
// more).
struct Capacity {
  int64_t pixels = 0;  // its band, when a source paints it (0: the caller holds the band)
  int64_t raw = 0;     // its rows filtered
  int64_t out() const { return raw + raw / 4 + 1024; }
};

// Grows buffer to at least bytes; false when memory ran out.
bool fit(ByteBuffer& buffer, int64_t bytes) {
  if (buffer.begin() != nullptr && buffer.size >= bytes) return true;
  buffer = {};
  auto grown = allocateBytes(bytes, false);
  if (!grown) return false;
  buffer = std::move(*grown);
  return true;
}

// Makes w ready for pieces of capacity compressed that way (a sample both ways); false when
// memory ran out.
bool ready(Worker& w, const Capacity& capacity, PngPieceWay way) {
  const bool lz = way != PngPieceWay::kRuns;
  const bool runs = way != PngPieceWay::kLz;
  if (!fit(w.raw, capacity.raw)) return false;
  if (capacity.pixels > 0 && !fit(w.pixels, capacity.pixels)) return false;
  if (lz && w.lz == nullptr) w.lz.reset(libdeflate_alloc_compressor(kLzLevel));
  if (runs && !w.runs.open) {
    w.runs.open = deflateInit2(&w.runs.z, 6, Z_DEFLATED, -15, 8, Z_RLE) == Z_OK;
  }
  return (!lz || w.lz != nullptr) && (!runs || w.runs.open);
}

// Raw deflate of rawSize filtered bytes into out with zlib's run-length strategy; a piece with
// more to follow ends with a sync flush (an empty stored block), on a byte boundary and not
// final. The compressed size, or 0 when it failed.
int64_t compressRuns(Worker& w, int64_t rawSize, ByteBuffer& out, bool last) {
  z_stream& z = w.runs.z;
  deflateReset(&z);
  z.next_in = w.raw.begin();
  z.avail_in = static_cast<uInt>(rawSize);
  z.next_out = out.begin();
  z.avail_out = static_cast<uInt>(out.size);
  const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool done =
      last ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0 && z.avail_out > 0;
  return done ? static_cast<int64_t>(z.total_out) : 0;
}

// libdeflate's raw deflate of rawSize filtered bytes into out; 0 when it did not fit.
int64_t compressLz(Worker& w, int64_t rawSize, ByteBuffer& out) {
  return static_cast<int64_t>(libdeflate_deflate_compress(w.lz.get(), w.raw.begin(),
                                                          static_cast<size_t>(rawSize), out.begin(),
                                                          static_cast<size_t>(out.size)));
}

// libdeflate writes whole streams only: its last block is marked final. To let the next piece
// follow, this clears that mark and closes with an empty stored block, which ends on a byte
// boundary. The new size, or 0 when the stream was not as expected.
int64_t endWithoutFinal(ByteBuffer& out, int64_t size) {
  const std::optional<FinalBlock> final = findFinalBlock(out.begin(), size);
  if (!final || (final->end + 7) / 8 != size) return 0;
  uint8_t* p = out.begin();
  p[final->start / 8] &= static_cast<uint8_t>(~(1u << (final->start % 8)));
  // The stored block's 3 header bits (all zero) fit in the spare bits or take one more byte.
  if (size * 8 - final->end < 3) p[size++] = 0;
  const uint8_t emptyStored[4] = {0, 0, 0xff, 0xff};
  std::memcpy(p + size, emptyStored, 4);
  return size + 4;
}

// What a piece comes to when its worker could not be made ready: a sample that could not be
// compressed (the choice falls back to LZ), or the end of the encode.
Result<PngPieceResult> notReady(const PngPiece& piece) {
  if (piece.way != PngPieceWay::kSample) {
    return Error{ErrorKind::outOfMemory, "out of memory (compressor)"};
  }
  return PngPieceResult{};
}

// Filters and compresses one piece from its band (pngPieceBand's rows, width * 4 bytes each)
// with a worker made ready for it, into out: a sample both ways, a piece the way named, its
// stream ended when it is the last.
Result<PngPieceResult> compressBand(const PngPiece& piece, const uint8_t* band, Worker& w,
                                    ByteBuffer& out) {
  const int64_t stride = piece.width * 4;
  const uint8_t* rows = band + (piece.y0 - pngPieceBand(piece).y0) * stride;
  for (int64_t k = 0; k < piece.rows; ++k) {
    const uint8_t* row = rows + k * stride;
    filterRow(row, piece.y0 + k > 0 ? row - stride : nullptr, stride,
              w.raw.begin() + k * (stride + 1));
  }
  PngPieceResult r;
  r.rawSize = piece.rows * (stride + 1);
  if (piece.way == PngPieceWay::kSample) {
    r.lzSize = static_cast<uint64_t>(compressLz(w, r.rawSize, out));
    r.runsSize = static_cast<uint64_t>(compressRuns(w, r.rawSize, out, true));
    return r;
  }
  r.adler = adler32(1, w.raw.begin(), static_cast<size_t>(r.rawSize));
  int64_t size = 0;
  if (piece.way == PngPieceWay::kRuns) {
    size = compressRuns(w, r.rawSize, out, piece.last);
  } else {
    size = compressLz(w, r.rawSize, out);
    if (size != 0 && !piece.last) size = endWithoutFinal(out, size);
  }
  if (size == 0) return Error{ErrorKind::invalid, "compression failed"};
  r.data = out.begin();
  r.size = size;
  r.crc = libdeflate_crc32(0, out.begin(), static_cast<size_t>(size));
  return r;
}

// ---- The encode: samples, then pieces ----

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

// The sizes a sample came to both ways (0 when it could not be compressed that way).
struct SampleSizes {
  uint64_t lz = 0;
  uint64_t runs = 0;
  int64_t raw = 0;
};

// The smaller total of the compressed samples, and the share of the raw size it came to (0 when
// a sample could not be compressed). The choice depends on the pixels alone.
struct Choice {
  Method method = Method::kLz;
  double ratio = 0;
};

Choice chosenMethod(const std::vector<SampleSizes>& samples) {
  uint64_t lz = 0, runs = 0, raw = 0;
  for (const SampleSizes& s : samples) {
    if (s.lz == 0 || s.runs == 0) return {};
    lz += s.lz;
    runs += s.runs;
    raw += static_cast<uint64_t>(s.raw);
  }
  const Method method = runs < lz ? Method::kRuns : Method::kLz;
  return {method, static_cast<double>(std::min(lz, runs)) / static_cast<double>(raw)};
}

// Grows the file's buffer when fewer than `need` bytes are left: to the size foretold with a
// sixteenth to spare, and by a quarter at least (a forecast that keeps falling short still
// grows it geometrically). Growing copies the file unless its block can grow where it lies,
// and both copies count, so one growth to about the right size is best.
Status makeRoom(ByteBuffer& file, int64_t used, int64_t need, int64_t foretold) {
  if (file.size - used >= need) return Status::success();
  const int64_t grown =
      std::max({file.size + file.size / 4, foretold + foretold / 16 + need, used + need});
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

// An encode between its steps: the buffers reused step after step, the method once chosen, the
// next piece and the file so far.
struct Encoder {
  int64_t width = 0;
  int64_t height = 0;
  Capacity capacity;             // of the largest piece
  std::vector<ByteBuffer> outs;  // where a step's pieces are compressed, one each
  std::vector<Worker> workers;   // one for each of a step's tasks running at once
  int64_t perStep = 0;           // pieces (or samples) a step compresses at most
  bool chosen = false;
  std::vector<SampleSizes> samples;  // compressed so far, until chosen
  Method method = Method::kLz;
  double ratio = 0;  // compressed to raw size of the samples, when chosen from them
  int64_t pieceRows = 0;
  int64_t pieces = 0;
  int64_t next = 0;   // the first piece of the next step
  int64_t named = 0;  // pieces (or samples) named by nextPieces and not yet joined
  ByteBuffer file;
  int64_t used = 0;
  int64_t rawJoined = 0;  // the raw size of the pieces in the file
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
  const int64_t maxRows = std::min(height, rowsPerPiece(line, kRunsPieceBytes));
  e.capacity = Capacity{(maxRows + 1) * stride, maxRows * line};
  e.outs = std::vector<ByteBuffer>(inFlight);
  for (ByteBuffer& out : e.outs) {
    auto made = allocateBytes(e.capacity.out(), false);
    if (!made) return made.asError();
    out = std::move(*made);
  }
  e.workers = std::vector<Worker>(inFlight);
  e.perStep = std::clamp<int64_t>(perStep, 1, static_cast<int64_t>(inFlight));
  e.chosen = way != EncodeWay::kChosen;
  e.method = way == EncodeWay::kRuns ? Method::kRuns : Method::kLz;
  return PngEncoding{std::move(state)};
}

// The method is settled: cut the image into pieces and make room for a quarter of the raw size,
// or for what the samples foretell with three eighths to spare when that is more (the file grows
// if the rest compresses worse, see makeRoom). The samples' small pieces compress better than the
// file's: its size came to 1.17 and 1.27 times their foretelling on two sheets of rendered art.
// Room reserved and never written is never touched, while a growth that moves the file holds
// both copies.
Status beginPieces(Encoder& e) {
  const int64_t line = e.width * 4 + 1;
  e.pieceRows = rowsPerPiece(line, e.method == Method::kLz ? kLzPieceBytes : kRunsPieceBytes);
  e.pieces = (e.height + e.pieceRows - 1) / e.pieceRows;
  const int64_t frame = kHeadSize + 12 + kIendSize;
  const int64_t rawSize = e.height * line;
  const auto foretold =
      static_cast<int64_t>(std::min(1.0, e.ratio * 1.375) * static_cast<double>(rawSize));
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
  // The rest of the image is foretold to compress as what is done so far did.
  const int64_t rawDone = e.rawJoined + rawSize;
  const int64_t rawTotal = e.height * (e.width * 4 + 1);
  const auto foretold =
      static_cast<int64_t>(static_cast<double>(e.used + size) * static_cast<double>(rawTotal) /
                           static_cast<double>(std::max<int64_t>(1, rawDone)));
  if (Status room = makeRoom(e.file, e.used, size + 4 + 12 + kIendSize, foretold); !room) {
    return room;
  }
  std::memcpy(e.file.begin() + e.used, data, static_cast<size_t>(size));
  e.used += size;
  e.rawJoined = rawDone;
  e.adler = adler32Combine(e.adler, adler, rawSize);
  e.crc = static_cast<uint32_t>(crc32_combine(e.crc, crc, static_cast<z_off_t>(size)));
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

// The pieces of the next step: while choosing, up to half a step's worth of samples (a sample
// costs about two pieces), then up to a step's pieces in order.
Result<std::vector<PngPiece>> nextPieces(Encoder& e) {
  std::vector<PngPiece> pieces;
  if (!e.chosen) {
    const Samples m = samplesOf(e.width, e.height);
    const auto sampled = static_cast<int64_t>(e.samples.size());
    const int64_t count = std::min(std::max<int64_t>(1, e.perStep / 2), m.count() - sampled);
    for (int64_t k = 0; k < count; ++k) {
      const int64_t y0 = sampleStart(m, sampled + k);
      pieces.push_back(
          {e.width, y0, std::min(m.pieceRows, e.height - y0), PngPieceWay::kSample, true});
    }
  } else {
    if (e.file.begin() == nullptr) {
      if (Status st = beginPieces(e); !st) return st.asError();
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

// Takes the results of the pieces nextPieces named: a sample's sizes until the method is
// chosen, then each piece joined to the file in order; the file once the last is joined.
Result<std::optional<ByteBuffer>> joinPieces(Encoder& e,
                                             const std::vector<PngPieceResult>& results) {
  if (e.named == 0 || static_cast<size_t>(e.named) != results.size()) {
    return Error{ErrorKind::invalid, "expected the results of " + std::to_string(e.named) +
                                         " pieces, got " + std::to_string(results.size())};
  }
  e.named = 0;
  if (!e.chosen) {
    for (const PngPieceResult& r : results) e.samples.push_back({r.lzSize, r.runsSize, r.rawSize});
    if (static_cast<int64_t>(e.samples.size()) == samplesOf(e.width, e.height).count()) {
      const Choice choice = chosenMethod(e.samples);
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

// A free worker of the encode's loop: there are as many as a step's pieces, so one is free.
Worker* claimWorker(std::vector<Worker>& workers) {
  for (Worker& w : workers) {
    bool expected = false;
    if (w.busy.compare_exchange_strong(expected, true, std::memory_order_acquire)) return &w;
  }
  return nullptr;
}

// One step of the loop over the pieces: a step's pieces named, each painted by the source into
// a free worker and compressed on parallel's tasks, and their results joined in order.
Result<std::optional<ByteBuffer>> step(Encoder& e, const RowSource& source,
                                       const ParallelFor& parallel) {
  if (source.width != e.width || source.height != e.height || source.rows == nullptr) {
    return Error{ErrorKind::invalid, "the rows changed size during the encode"};
  }
  auto pieces = nextPieces(e);
  if (!pieces) return pieces.asError();
  std::vector<Result<PngPieceResult>> compressed(pieces->size(), PngPieceResult{});
  parallel(static_cast<int64_t>(pieces->size()), [&](int64_t k) {
    const PngPiece& piece = (*pieces)[static_cast<size_t>(k)];
    Result<PngPieceResult>& result = compressed[static_cast<size_t>(k)];
    Worker* w = claimWorker(e.workers);
    if (w == nullptr || !ready(*w, e.capacity, piece.way)) {
      result = notReady(piece);
    } else {
      const PngBand band = pngPieceBand(piece);
      result = compressBand(piece, source.rows(band.y0, band.rows, w->pixels.begin()), *w,
                            e.outs[static_cast<size_t>(k)]);
    }
    if (w != nullptr) w->busy.store(false, std::memory_order_release);
  });
  std::vector<PngPieceResult> results;
  for (Result<PngPieceResult>& r : compressed) {
    if (!r) return r.asError();
    results.push_back(*r);
  }
  return joinPieces(e, results);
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

bool pixelsThere(const RgbaImage& image) {
  return image.pixels.begin() != nullptr && image.width > 0 &&
         image.pixels.size / 4 / image.width >= image.height;
}

// A compressor for pieces handed over on their own: one worker and the buffer it compresses
// into, grown to the largest piece so far.
struct PieceCompressor {
  Worker worker;
  ByteBuffer out;
};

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

PngBand pngPieceBand(const PngPiece& piece) {
  const int64_t first = piece.y0 > 0 ? piece.y0 - 1 : 0;
  return {first, piece.y0 + piece.rows - first};
}

Result<PngEncoding> startPngEncode(int64_t width, int64_t height, int64_t piecesPerStep) {
  if (Status st = checkSize(width, height, true); !st) return st.asError();
  return start(width, height, png_detail::EncodeWay::kChosen, piecesPerStep);
}

Result<std::vector<PngPiece>> nextPngPieces(PngEncoding& encoding) {
  if (encoding.state == nullptr) return Error{ErrorKind::invalid, "no encode is under way"};
  auto pieces = nextPieces(*std::static_pointer_cast<Encoder>(encoding.state));
  if (!pieces) encoding.state.reset();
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
  const Capacity capacity{0, piece.rows * (piece.width * 4 + 1)};
  if (!fit(c.out, capacity.out()))
    return Error{ErrorKind::outOfMemory, "out of memory (compressor)"};
  if (!ready(c.worker, capacity, piece.way)) return notReady(piece);
  return compressBand(piece, band, c.worker, c.out);
}

Result<std::optional<ByteBuffer>> joinPngPieces(PngEncoding& encoding,
                                                const std::vector<PngPieceResult>& results) {
  if (encoding.state == nullptr) return Error{ErrorKind::invalid, "no encode is under way"};
  auto joined = joinPieces(*std::static_pointer_cast<Encoder>(encoding.state), results);
  if (!joined || *joined) encoding.state.reset();
  return joined;
}

Result<std::optional<ByteBuffer>> stepPngEncode(PngEncoding& encoding, const RowSource& source,
                                                const ParallelFor& parallel) {
  if (encoding.state == nullptr) return Error{ErrorKind::invalid, "no encode is under way"};
  auto stepped = step(*std::static_pointer_cast<Encoder>(encoding.state), source, parallel);
  // A failed or finished encode is over: its buffers go at once.
  if (!stepped || *stepped) encoding.state.reset();
  return stepped;
}

Result<ByteBuffer> encodePng(const RowSource& source, const ParallelFor& parallel) {
  if (Status st = checkSize(source.width, source.height, source.rows != nullptr); !st) {
    return st.asError();
  }
  return encode(source, png_detail::EncodeWay::kChosen, parallel);
}

Result<ByteBuffer> encodePng(const RgbaImage& image, const ParallelFor& parallel) {
  return png_detail::encodePngWay(image, png_detail::EncodeWay::kChosen, parallel);
}

}  // namespace mirvane
