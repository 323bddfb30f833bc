// The preview's pack step, layoutSheets, for 14,040 trimmed sprites in the grid and the tight
// layout: best of 7 on one thread and on every core. core/bench/packers/layout.mjs times the
// page's core in wasm on the same sheet, which this program writes out.
//
//   mirvane_tight_layout_bench [SHEET.png]
//     prints a line per run: "layout threads ms sheets occupancy"; writes the sheet when named

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "mirvane/native/run_threads.h"
#include "mirvane/pack.h"
#include "mirvane/png.h"
#include "mirvane/selection.h"

namespace {

using namespace mirvane;

// 120 x 117 cells of 40 px, each holding one opaque box of 6 to 40 px at a place of its own.
SourceSheet sheet() {
  constexpr int64_t kCell = 40, kCols = 120, kRows = 117;
  auto image = makeImage(kCols * kCell, kRows * kCell, true);
  uint64_t seed = 0x2545f4914f6cdd1dull;
  const auto next = [&seed](int64_t n) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return static_cast<int64_t>(seed % static_cast<uint64_t>(n));
  };
  for (int64_t r = 0; r < kRows; ++r) {
    for (int64_t c = 0; c < kCols; ++c) {
      const int64_t w = 6 + next(35), h = 6 + next(35);
      const int64_t x = c * kCell + next(kCell - w + 1), y = r * kCell + next(kCell - h + 1);
      for (int64_t yy = y; yy < y + h; ++yy) {
        uint8_t* p = image->row(yy) + x * 4;
        for (int64_t xx = 0; xx < w; ++xx, p += 4) {
          p[0] = static_cast<uint8_t>(r * 7 + xx);
          p[1] = static_cast<uint8_t>(c * 5 + yy);
          p[2] = static_cast<uint8_t>(w + h);
          p[3] = 255;
        }
      }
    }
  }
  SourceSheet model;
  setImage(model, std::move(*image));
  if (!recompute(model, {GridMode::Size, kCell, kCell, 8, 8, 0, 0, 0, 0}, true).ok()) {
    std::exit(1);
  }
  return model;
}

void run(const SourceSheet& model, PackLayout layout, const char* threads,
         const ParallelFor& parallel) {
  PackSettings settings;
  settings.trim = true;
  settings.padding = 2;
  settings.outCols = 118;  // about square, as a user would choose for the grid
  settings.layout = layout;
  double best = 1e300, occupancy = 0;
  size_t sheets = 0;
  for (int k = 0; k < 7; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    auto layouts = layoutSheets(model, settings, parallel);
    const auto t1 = std::chrono::steady_clock::now();
    if (!layouts) std::exit(1);
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    double used = 0, area = 0;
    for (const SheetLayout& l : *layouts) {
      area += static_cast<double>(l.width) * static_cast<double>(l.height);
      for (const Frame& f : l.frames) used += static_cast<double>(f.frame.w * f.frame.h);
    }
    occupancy = used / area;
    sheets = layouts->size();
  }
  std::printf("%s %s %.1f %zu %.2f\n", layout == PackLayout::Grid ? "grid" : "tight", threads, best,
              sheets, occupancy * 100);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const SourceSheet model = sheet();
  if (argc > 1) {
    auto png = encodePng(model.image);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!png || !out ||
        std::fwrite(png->begin(), 1, static_cast<size_t>(png->size), out) !=
            static_cast<size_t>(png->size) ||
        std::fclose(out) != 0) {
      return 1;
    }
  }
  std::printf("sprites %lld\n", static_cast<long long>(selectedCount(model)));
  std::fflush(stdout);
  for (PackLayout layout : {PackLayout::Grid, PackLayout::Tight}) {
    run(model, layout, "1", runInOrder);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    run(model, layout, std::to_string(cores).c_str(), native::threadsFor(cores));
  }
  return 0;
}
