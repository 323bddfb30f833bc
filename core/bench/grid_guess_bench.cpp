// Guessing the grid of the heavy benchmark sheet (8192 × 8192, 64 × 64 cells, see
// bench/sheets/sheet_maker.h). Its reference is BM_DecodePng/heavy in png_bench.cpp: the decode
// of the same sheet, which every guess follows. Throughput is MB/s of raw RGBA.
// BM_GuessGrid/strip: one-pixel strips at the page's longest side (32767) and at the tool's
// (2^20), across and down, of sprites of 1 to 5 pixels with gaps of 1 to 4, none on a step:
// every search runs to its end and finds no grid.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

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

RgbaImage strip(int64_t length, bool across) {
  auto img = makeImage(across ? length : 1, across ? 1 : length, true);
  if (!img) std::abort();
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 16) % n;
  };
  for (int64_t at = 0; at < length;) {
    const int64_t run = 1 + next(5);
    for (int64_t i = at; i < std::min(length, at + run); ++i) {
      uint8_t* px = across ? img->row(0) + i * 4 : img->row(i);
      px[0] = 200;
      px[3] = 255;
    }
    at += run + 1 + next(4);
  }
  return std::move(*img);
}

void guessStrip(benchmark::State& state, int64_t length, bool across) {
  const RgbaImage image = strip(length, across);
  const GridSettings current{};
  for (auto _ : state) {
    auto guess = guessGrid(image, current);
    benchmark::DoNotOptimize(guess.ok());
  }
}

[[maybe_unused]] const bool kStrips = [] {
  for (const int64_t length : {int64_t{32767}, int64_t{1} << 20}) {
    for (const bool across : {true, false}) {
      const std::string name = "BM_GuessGrid/strip/" + std::to_string(across ? length : 1) + "x" +
                               std::to_string(across ? 1 : length);
      benchmark::RegisterBenchmark(name.c_str(), guessStrip, length, across)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
    }
  }
  return true;
}();

}  // namespace
}  // namespace mirvane
