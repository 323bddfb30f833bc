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
// Pieces in flight at once (at most this many threads work together): their output buffers
// (about 320 KiB each) are reused round after round, and so are the workers' compressors and
// scratch (about 1.3 MiB each, one per thread), so that memory beside the image is the file
// written and these.
constexpr int64_t kSlots = 16;
// The method is chosen on this many groups of this many LZ pieces, spread over the image.
constexpr int64_t kSampleGroups = 4;
constexpr int64_t kSamplePieces = 2;
static_assert(kSampleGroups * kSamplePieces <= kSlots, "samples are taken one per slot");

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
  const std::optional<FinalBlock> final = findFinalBlock(s.out.begin(), s.size);
  if (!final || (final->end + 7) / 8 != s.size) return false;
  uint8_t* p = s.out.begin();
  p[final->start / 8] &= static_cast<uint8_t>(~(1u << (final->start % 8)));
  // The stored block's 3 header bits (all zero) fit in the spare bits or take one more byte.
  if (s.size * 8 - final->end < 3) p[s.size++] = 0;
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
  s.adler = adler32(1, w->raw.begin(), static_cast<size_t>(s.rawSize));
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
