// Recompute (grid, empty scan, selection) and packing on large sheets, each beside a plain
// reference pass measured in the same run: reading the bytes the scan reads, and copying the
// bytes that packing copies.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../src/pack_internal.h"
#include "mirvane/pack.h"
#include "mirvane/selection.h"

namespace mirvane {
namespace {

struct Case {
  int64_t side;
  int64_t cell;
};
constexpr Case kCases[] = {{8192, 64}, {4096, 8}};

uint32_t hash(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

// About a fifth of the cells empty; the others hold an opaque blob around the cell's middle,
// so the empty scan reads rows until it meets the blob.
RgbaImage makeSheet(const Case& c) {
  RgbaImage img = std::move(*makeImage(c.side, c.side, true));
  const int64_t n = c.side / c.cell;
  for (int64_t cy = 0; cy < n; ++cy) {
    for (int64_t cx = 0; cx < n; ++cx) {
      const uint32_t h = hash(static_cast<uint64_t>(cy * n + cx));
      if (h % 5 == 0) continue;
      const int64_t size = c.cell / 2 + static_cast<int64_t>((h >> 8) % (c.cell / 8 + 1));
      const int64_t x0 = cx * c.cell + (c.cell - size) / 2 + static_cast<int64_t>((h >> 16) % 2);
      const int64_t y0 = cy * c.cell + (c.cell - size) / 2 + static_cast<int64_t>((h >> 24) % 2);
      for (int64_t y = y0; y < y0 + size && y < (cy + 1) * c.cell; ++y) {
        for (int64_t x = x0; x < x0 + size && x < (cx + 1) * c.cell; ++x) {
          uint8_t* p = img.row(y) + x * 4;
          p[0] = static_cast<uint8_t>(x);
          p[1] = static_cast<uint8_t>(y);
          p[2] = static_cast<uint8_t>(h);
          p[3] = 255;
        }
      }
    }
  }
  return img;
}

GridSettings gridFor(const Case& c) {
  return {GridMode::Size, c.cell, c.cell, 8, 8, 0, 0, 0, 0};
}

// One model per case, built once and recomputed with skip-empty on.
SourceSheet& model(int which) {
  static SourceSheet models[2];
  SourceSheet& m = models[which];
  if (m.image.empty()) {
    setImage(m, makeSheet(kCases[which]));
    if (!recompute(m, gridFor(kCases[which]), true).ok()) std::abort();
  }
  return m;
}

// The row segments the empty scan reads: every row of an empty cell, and the rows of a
// non-empty cell down to its first visible row.
struct ScanPlan {
  std::vector<int64_t> rowsRead;  // per cell slot
  int64_t bytes = 0;
};
ScanPlan& scanPlan(int which) {
  static ScanPlan plans[2];
  ScanPlan& plan = plans[which];
  if (plan.rowsRead.empty()) {
    const SourceSheet& m = model(which);
    const Grid& g = *m.grid;
    for (int64_t slot = 0; slot < cellCount(g); ++slot) {
      const Cell c = cellAtSlot(g, slot);
      auto box = alphaBBox(m.image, {c.x, c.y, c.w, c.h});
      const int64_t rows = box ? box->y - c.y + 1 : c.h;
      plan.rowsRead.push_back(rows);
      plan.bytes += rows * c.w * 4;
    }
  }
  return plan;
}

void BM_Recompute(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  SourceSheet& m = model(which);
  const int64_t bytes = scanPlan(which).bytes;
  for (auto _ : state) {
    Status s = recompute(m, gridFor(kCases[which]), true);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["cells"] = static_cast<double>(cellCount(*m.grid));
  state.counters["selected"] = static_cast<double>(selectedCount(m));
}

// Reference: an OR over the same row segments, cell by cell, with no early exit.
void BM_ReadSameBytes(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const SourceSheet& m = model(which);
  const ScanPlan& plan = scanPlan(which);
  const Grid& g = *m.grid;
  for (auto _ : state) {
    uint64_t acc = 0;
    int64_t slot = 0;
    for (int64_t r = 0; r < g.usedRows; ++r) {
      for (int64_t c = 0; c < g.usedCols; ++c, ++slot) {
        const int64_t x = c * g.cellW, y = r * g.cellH;
        for (int64_t k = 0; k < plan.rowsRead[slot]; ++k) {
          const uint8_t* p = m.image.at(x, y + k);
          for (int64_t i = 0; i < g.cellW * 4; i += 8) {
            uint64_t v;
            std::memcpy(&v, p + i, 8);
            acc |= v;
          }
        }
      }
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetBytesProcessed(state.iterations() * plan.bytes);
}

// Reference: the same number of bytes read front to back.
void BM_ReadSequential(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const SourceSheet& m = model(which);
  const int64_t bytes = scanPlan(which).bytes;
  const uint8_t* p = m.image.pixels.begin();
  for (auto _ : state) {
    uint64_t acc = 0;
    for (int64_t i = 0; i + 8 <= bytes; i += 8) {
      uint64_t v;
      std::memcpy(&v, p + i, 8);
      acc |= v;
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

PackSettings packSettings(bool trim) {
  return {16, 2, 0, 0, trim, false};
}

int64_t copiedBytes(int which, bool trim) {
  int64_t bytes = 0;
  for (const Frame& s : selectedSprites(model(which), trim)) bytes += s.source.w * s.source.h * 4;
  return bytes;
}

void BM_BuildSheets(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool trim = state.range(1) != 0;
  const SourceSheet& m = model(which);
  const int64_t bytes = copiedBytes(which, trim);
  int64_t sheetBytes = 0;
  for (auto _ : state) {
    auto sheets = buildSheets(m, packSettings(trim));
    if (!sheets.ok()) {
      state.SkipWithError(sheets.error.c_str());
      break;
    }
    sheetBytes = 0;
    for (const Sheet& s : *sheets) sheetBytes += s.canvas.pixels.size;
    benchmark::DoNotOptimize(sheets);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["sheetMiB"] = static_cast<double>(sheetBytes) / (1 << 20);
}

// Reference: one memcpy of as many bytes as packing copies, into a buffer made fresh each time
// (fresh=1, as a new sheet is) or made once and reused (fresh=0).
void BM_MemcpyPackedBytes(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool trim = state.range(1) != 0;
  const bool fresh = state.range(2) != 0;
  const SourceSheet& m = model(which);
  const size_t bytes = static_cast<size_t>(copiedBytes(which, trim));
  // Touched before timing (a memset of zero after calloc would be folded away).
  uint8_t* reused = fresh ? nullptr : static_cast<uint8_t*>(std::malloc(bytes));
  if (reused) std::memset(reused, 1, bytes);
  for (auto _ : state) {
    uint8_t* dst = fresh ? static_cast<uint8_t*>(std::calloc(bytes, 1)) : reused;
    std::memcpy(dst, m.image.pixels.begin(), bytes);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
    if (fresh) std::free(dst);
  }
  std::free(reused);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

BENCHMARK(BM_Recompute)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSameBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSequential)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSheets)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"case", "trim"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyPackedBytes)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"case", "trim", "fresh"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirvane
