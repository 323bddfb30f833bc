// Where the PNG decode's time goes, natively and in wasm: the same source built both ways
// (natively as the command mirvane_decode_split; for wasm as decode_split.wasm, a module with
// no imports but the clock, that wasm/bench/decode_split.mjs drives under node). It walks the fast
// path's steps one by one on an 8-bit RGBA sheet:
//   crc       every chunk's CRC-32 (the decode checks them all)
//   join      the IDAT chunks copied into one stream
//   alloc     the scanline buffer (wasm: memory.grow on a fresh instance)
//   touch     one byte written per 4 KiB page of that buffer (first touch of fresh pages)
//   inflate   libdeflate_deflate_decompress_ex into it (the deflate data inside the zlib wrapper)
//   adler     the Adler-32 of the inflated scanlines alone, libdeflate's way (libdeflate's zlib
//             decompressor's separate pass, for comparison: the decode does not take it)
//   unfilter  the row filters reversed in place, the Adler-32 summed on the way, as decodePng
// once on fresh memory and once more after freeing everything (memory the allocator reuses).
// Or decodePng itself: its first call in the process and the best of the next `runs`.
// The command prints one JSON object:
//
//   mirvane_decode_split <sheet.png> split|decode [runs] [threads]
//   (threads: 1 = in order, 0 = one per core)

#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mirvane/png.h"
#include "png/adler32.h"
#include "png/internal.h"
#ifndef __wasm__
#include "mirvane/native/run_threads.h"
#endif

#ifdef __wasm__
// The driver's clock (performance.now), the module's one import.
extern "C" __attribute__((import_module("bench"), import_name("now"))) double mvBenchNow();
#endif

namespace {

using namespace mirvane;
#ifdef __wasm__
double nowMs() {
  return mvBenchNow();
}
#else
double nowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
#endif

double msSince(double t) {
  return nowMs() - t;
}

struct Split {
  double crc = 0, join = 0, alloc = 0, touch = 0, inflate = 0, adler = 0, unfilter = 0;
};

#ifndef __wasm__
std::vector<uint8_t> readFile(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return bytes;
  std::vector<uint8_t> block(size_t{1} << 16);  // off the stack: wasm's is 64 KiB
  size_t n;
  while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) {
    bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
  }
  std::fclose(f);
  return bytes;
}
#endif

// The steps of the fast path for one 8-bit RGBA, non-interlaced file; false when it is not one.
bool split(const uint8_t* data, size_t size, const ParallelFor& parallel, Split* s) {
  using png_detail::readBe32;
  if (size < 33 || data[24] != 8 || data[25] != 6 || data[28] != 0) return false;
  const int64_t w = readBe32(data + 16), h = readBe32(data + 20);

  auto t = nowMs();
  uint32_t sink = 0;
  uint64_t first = 0, total = 0;
  for (uint64_t at = 8; at + 12 <= size;) {
    const uint32_t length = readBe32(data + at);
    if (at + 12 + length > size) return false;
    sink ^=
        libdeflate_crc32(0, data + at + 4, size_t{length} + 4) ^ readBe32(data + at + 8 + length);
    if (std::memcmp(data + at + 4, "IDAT", 4) == 0) {
      if (first == 0) first = at;
      total += length;
    }
    at += 12 + uint64_t{length};
  }
  s->crc = msSince(t);
  if (sink != 0 || first == 0 || total < 6) return false;

  // Both blocks come from allocateBytes, as in the decode (huge pages where it asks for them).
  t = nowMs();
  auto joinedBlock = allocateBytes(static_cast<int64_t>(total), false);
  if (!joinedBlock) return false;
  ByteBuffer joined = std::move(*joinedBlock);
  uint8_t* p = joined.begin();
  for (uint64_t at = first; std::memcmp(data + at + 4, "IDAT", 4) == 0;) {
    const uint32_t length = readBe32(data + at);
    std::memcpy(p, data + at + 8, length);
    p += length;
    at += 12 + uint64_t{length};
  }
  s->join = msSince(t);

  const int64_t rawSize = h * (w * 4 + 1);
  t = nowMs();
  auto rawBlock = allocateBytes(rawSize, false);
  s->alloc = msSince(t);
  if (!rawBlock) return false;
  ByteBuffer rawBuffer = std::move(*rawBlock);
  uint8_t* raw = rawBuffer.begin();

  t = nowMs();
  png_detail::touchPages(raw, rawSize, parallel);
  s->touch = msSince(t);

  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  t = nowMs();
  size_t used = 0;
  const auto r =
      libdeflate_deflate_decompress_ex(d, joined.begin() + 2, static_cast<size_t>(total) - 6, raw,
                                       static_cast<size_t>(rawSize), &used, nullptr);
  s->inflate = msSince(t);
  libdeflate_free_decompressor(d);
  const uint32_t expected = r == LIBDEFLATE_SUCCESS ? readBe32(joined.begin() + 2 + used) : 0;
  joined.data.reset();  // freed before the steps that follow, as the decode does

  t = nowMs();
  sink = png_detail::adler32(1, raw, static_cast<size_t>(rawSize));
  s->adler = msSince(t);

  t = nowMs();
  uint32_t adler = 0;
  const bool ok = r == LIBDEFLATE_SUCCESS &&
                  png_detail::unfilterRgba8(raw, w, h, parallel, 0, &adler) && adler == expected;
  s->unfilter = msSince(t);
  return ok && sink == expected;
}

// decodePng's first call in the process and the best of the next `runs`; false if one failed.
bool decodeTimes(uint8_t* data, size_t size, const ParallelFor& parallel, int runs, double* firstMs,
                 double* bestMs) {
  *bestMs = 1e300;
  for (int run = 0; run <= runs; ++run) {
    const double t = nowMs();
    auto img = decodePng(data, size, {}, parallel);
    const double ms = msSince(t);
    if (!img) return false;
    if (run == 0) {
      *firstMs = ms;
    } else {
      *bestMs = std::min(*bestMs, ms);
    }
  }
  return true;
}

#ifndef __wasm__
void printSplit(const char* name, const Split& s) {
  std::printf(
      "\"%s\": {\"crc\": %.1f, \"join\": %.1f, \"alloc\": %.1f, \"touch\": %.1f, "
      "\"inflate\": %.1f, \"adler\": %.1f, \"unfilter\": %.1f}, ",
      name, s.crc, s.join, s.alloc, s.touch, s.inflate, s.adler, s.unfilter);
}
#endif

}  // namespace

#ifdef __wasm__

// The driver's side: it copies the file into a block from mv_bench_block, calls one of the
// steps, and reads the figures from mv_bench_figures (split: the seven steps; decode: first,
// best). Each returns 1, or 0 when the file is not one the fast path takes.
namespace {
double figures[8];
}

extern "C" {
__attribute__((export_name("mv_bench_block"))) uint8_t* mv_bench_block(double size) {
  return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
}
__attribute__((export_name("mv_bench_figures"))) double* mv_bench_figures() {
  return figures;
}
__attribute__((export_name("mv_bench_split"))) int mv_bench_split(const uint8_t* p, double size) {
  Split s;
  if (!split(p, static_cast<size_t>(size), runInOrder, &s)) return 0;
  const double all[] = {s.crc, s.join, s.alloc, s.touch, s.inflate, s.adler, s.unfilter};
  std::copy(std::begin(all), std::end(all), figures);
  return 1;
}
__attribute__((export_name("mv_bench_decode"))) int mv_bench_decode(uint8_t* p, double size,
                                                                    double runs) {
  return decodeTimes(p, static_cast<size_t>(size), runInOrder, static_cast<int>(runs), &figures[0],
                     &figures[1])
             ? 1
             : 0;
}
}

#else

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: decode_split <sheet.png> split|decode [runs] [threads]\n");
    return 2;
  }
  const bool splitMode = std::strcmp(argv[2], "split") == 0;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const ParallelFor parallel =
      native::threadsFor(argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1);
  std::vector<uint8_t> file = readFile(argv[1]);
  if (file.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  if (splitMode) {
    Split fresh, reused;
    if (!split(file.data(), file.size(), parallel, &fresh) ||
        !split(file.data(), file.size(), parallel, &reused)) {
      std::fprintf(stderr, "not an 8-bit RGBA PNG that the fast path takes\n");
      return 1;
    }
    std::printf("{");
    printSplit("fresh", fresh);
    printSplit("reused", reused);
    std::printf("\"threads\": %s}\n", argc > 4 ? argv[4] : "1");
    return 0;
  }

  double firstMs = 0, bestMs = 0;
  if (!decodeTimes(file.data(), file.size(), parallel, runs, &firstMs, &bestMs)) {
    std::fprintf(stderr, "decode failed\n");
    return 1;
  }
  std::printf("{\"decodeFirst\": %.1f, \"decodeBest\": %.1f}\n", firstMs, bestMs);
  return 0;
}

#endif
