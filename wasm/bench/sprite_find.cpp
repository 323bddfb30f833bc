// Finding the sprites of a sheet beside the grid's own steps on it (the recompute's empty-cell
// scan of a 64 × 64 grid, and the trim of the selected cells), one thread, in one run. Built
// natively and as a wasm32-wasi command, so that wasm/bench/sprite_find.mjs runs both on the same
// sheet. Prints one JSON object: per step, the best of the runs in ms, and the sprites found.
//
//   sprite_find <sheet.png> [runs]

#include "mirvane/sprite_find.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "mirvane/pack.h"
#include "mirvane/png.h"
#include "mirvane/selection.h"

namespace {

using namespace mirvane;

double nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::vector<uint8_t> readFile(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path, "rb");
  if (!f) return bytes;
  uint8_t chunk[1 << 16];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  std::fclose(f);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sprite_find <sheet.png> [runs]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<uint8_t> file = readFile(argv[1]);
  auto image = decodePng(file.data(), file.size());
  if (!image) {
    std::fprintf(stderr, "%s: %s\n", argv[1], file.empty() ? "cannot read" : image.error.c_str());
    return 1;
  }
  SourceSheet model;
  setImage(model, std::move(*image));
  const GridSettings grid{GridMode::Size, 64, 64, 8, 8, 0, 0, 0, 0};
  PackSettings trim;
  trim.outCols = 128;
  trim.trim = true;
  const Visibility keyed = visibilityOf(model.image, true, 8);

  double find = 1e300, findKeyed = 1e300, emptyScan = 1e300, trimBoxes = 1e300;
  size_t sprites = 0;
  int64_t rows = 0;
  for (int run = 0; run < runs; ++run) {
    const double t0 = nowMs();
    auto found = findSprites(model.image, Visibility{}, SpriteFindSettings{});
    const double t1 = nowMs();
    auto foundKeyed = findSprites(model.image, keyed, SpriteFindSettings{});
    const double t2 = nowMs();
    const Status s = recompute(model, grid, true);
    const double t3 = nowMs();
    auto layouts = layoutSheets(model, trim);
    const double t4 = nowMs();
    if (!found || !foundKeyed || !s.ok() || !layouts) {
      std::fprintf(stderr, "a step failed\n");
      return 1;
    }
    sprites = found->cells.size();
    rows = found->rows;
    find = std::min(find, t1 - t0);
    findKeyed = std::min(findKeyed, t2 - t1);
    emptyScan = std::min(emptyScan, t3 - t2);
    trimBoxes = std::min(trimBoxes, t4 - t3);
  }
  std::printf(
      "{\"findSprites\": %.1f, \"findSpritesKeyed\": %.1f, \"gridEmptyScan\": %.1f, "
      "\"gridTrim\": %.1f, \"sprites\": %zu, \"rows\": %lld}\n",
      find, findKeyed, emptyScan, trimBoxes, sprites, static_cast<long long>(rows));
  return 0;
}
