// Finding the sprites of the heavy benchmark sheet (8192 × 8192, see bench/sheets/sheet_maker.h)
// beside the grid job's own steps on the same sheet in the same run: the recompute's empty-cell
// scan of its 64 × 64 grid, and the trim of every selected cell to its alpha box (the layout of
// the trimmed sprites, which is little more). Each on one thread and on every core; throughput
// is MB/s of raw RGBA.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "mirvane/native/run_threads.h"
#include "mirvane/pack.h"
#include "mirvane/png.h"
#include "mirvane/selection.h"
#include "mirvane/sprite_find.h"
#include "sheet_maker.h"

namespace mirvane {
namespace {

using bench::SheetKind;

const RgbaImage& heavySheet() {
  static RgbaImage image = [] {
    auto file = bench::cachedSheetPng(SheetKind::kHeavy, MIRVANE_BENCH_SHEETS_DIR);
    auto img = decodePng(file.data(), file.size());
    if (file.empty() || !img) std::abort();
    return std::move(*img);
  }();
  return image;
}

// threads: 1, or 0 for one per core.
ParallelFor spread(benchmark::State& state) {
  const unsigned threads = static_cast<unsigned>(state.range(0));
  state.counters["threads"] = threads == 0 ? std::thread::hardware_concurrency() : threads;
  return native::threadsFor(threads);
}

const GridSettings kGrid{GridMode::Size, bench::kSheetCell, bench::kSheetCell, 8, 8, 0, 0, 0, 0};

SourceSheet& heavyModel() {
  static SourceSheet model = [] {
    SourceSheet m;
    auto copy = imageFromRgba(heavySheet().pixels.begin(), bench::kSheetSide, bench::kSheetSide);
    if (!copy) std::abort();
    setImage(m, std::move(*copy));
    if (!recompute(m, kGrid, true).ok()) std::abort();
    return m;
  }();
  return model;
}

void BM_FindSprites(benchmark::State& state) {
  const RgbaImage& image = heavySheet();
  const ParallelFor parallel = spread(state);
  size_t cells = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    auto found = findSprites(image, Visibility{}, SpriteFindSettings{}, parallel);
    if (!found) {
      state.SkipWithError(found.error.c_str());
      break;
    }
    cells = found->cells.size();
    rows = found->rows;
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * heavySheet().pixels.size);
  state.counters["sprites"] = static_cast<double>(cells);
  state.counters["rows"] = static_cast<double>(rows);
}

// The same with a background colour and an alpha threshold: the rule read pixel by pixel.
void BM_FindSpritesKeyed(benchmark::State& state) {
  const RgbaImage& image = heavySheet();
  const ParallelFor parallel = spread(state);
  const Visibility rule = visibilityOf(image, true, 8);
  size_t cells = 0;
  for (auto _ : state) {
    auto found = findSprites(image, rule, SpriteFindSettings{}, parallel);
    if (!found) {
      state.SkipWithError(found.error.c_str());
      break;
    }
    cells = found->cells.size();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * heavySheet().pixels.size);
  state.counters["sprites"] = static_cast<double>(cells);
}

void BM_GridEmptyScan(benchmark::State& state) {
  SourceSheet& m = heavyModel();
  const ParallelFor parallel = spread(state);
  for (auto _ : state) {
    Status s = recompute(m, kGrid, true, parallel);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(state.iterations() * m.image.pixels.size);
  state.counters["selected"] = static_cast<double>(selectedCount(m));
}

void BM_GridTrim(benchmark::State& state) {
  const SourceSheet& m = heavyModel();
  const ParallelFor parallel = spread(state);
  PackSettings settings;
  settings.outCols = 128;
  settings.trim = true;
  for (auto _ : state) {
    auto layouts = layoutSheets(m, settings, parallel);
    if (!layouts) {
      state.SkipWithError(layouts.error.c_str());
      break;
    }
    benchmark::DoNotOptimize(layouts);
  }
  state.SetBytesProcessed(state.iterations() * m.image.pixels.size);
}

BENCHMARK(BM_FindSprites)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindSpritesKeyed)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridEmptyScan)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridTrim)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirvane
