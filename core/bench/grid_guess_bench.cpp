// Guessing the grid of the heavy benchmark sheet (8192 × 8192, 64 × 64 cells, see
// bench/sheets/sheet_maker.h). Its reference is BM_DecodePng/heavy in png_bench.cpp: the decode
// of the same sheet, which every guess follows. Throughput is MB/s of raw RGBA.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "mirvane/grid_guess.h"
#include "mirvane/png.h"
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

void guessHeavy(benchmark::State& state) {
  const RgbaImage& image = heavySheet();
  const GridSettings current{};
  for (auto _ : state) {
    auto guess = guessGrid(image, current);
    if (!guess || guess->cellW != bench::kSheetCell || guess->cellH != bench::kSheetCell ||
        guess->offsetX != 0 || guess->offsetY != 0 || guess->spacingX != 0 ||
        guess->spacingY != 0) {
      state.SkipWithError("the guess is not the sheet's 64 × 64 grid");
      break;
    }
    benchmark::DoNotOptimize(guess->cellW);
  }
  state.SetBytesProcessed(state.iterations() * image.pixels.size);
}
BENCHMARK(guessHeavy)->Name("BM_GuessGrid/heavy")->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace mirvane
