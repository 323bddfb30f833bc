// Packs the sets that mirvane_tight_pack_bench --sets wrote, on one thread, and prints each
// set's occupancy, best time and a hash of its layout. Built natively and for wasm32-wasi from
// this one file, so that core/bench/packers/compare.mjs can put the page's time beside the
// native one and check that both builds lay out alike.
//
//   tight_pack_replay FILE     (FILE: per set a line "padding maxSize pot count", then count
//                               lines "w h"; prints "occupancy ms hash" a line per set)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "mirvane/tight_pack.h"

int main(int argc, char** argv) {
  using namespace mirvane;
  if (argc < 2) return 2;
  std::FILE* in = std::fopen(argv[1], "r");
  if (!in) return 2;
  long long padding = 0, maxSize = 0, pot = 0, count = 0;
  while (std::fscanf(in, "%lld %lld %lld %lld", &padding, &maxSize, &pot, &count) == 4) {
    std::vector<TightSlot> slots(static_cast<size_t>(count));
    int64_t area = 0;
    for (TightSlot& s : slots) {
      long long w = 0, h = 0;
      if (std::fscanf(in, "%lld %lld", &w, &h) != 2) return 2;
      s = {w, h, 1};
      area += w * h;
    }
    TightSettings settings;
    settings.padding = padding;
    settings.maxSize = maxSize;
    settings.pot = pot != 0;
    double best = 1e300, occupancy = 0;
    uint64_t hash = 0;
    for (int run = 0; run < (count > 5000 ? 7 : 21); ++run) {
      const auto t0 = std::chrono::steady_clock::now();
      auto layout = packTight(slots, settings);
      const auto t1 = std::chrono::steady_clock::now();
      if (!layout) return 1;
      best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
      int64_t sheets = 0;
      for (const TightSheet& s : layout->sheets) sheets += s.width * s.height;
      occupancy = static_cast<double>(area) / static_cast<double>(sheets);
      hash = 1469598103934665603ull;  // FNV-1a over every sheet's size and every place
      const auto mix = [&](int64_t v) {
        hash = (hash ^ static_cast<uint64_t>(v)) * 1099511628211ull;
      };
      for (const TightSheet& s : layout->sheets) {
        mix(s.width);
        mix(s.height);
      }
      for (const TightPlace& p : layout->places) {
        mix(p.sheet);
        mix(p.x);
        mix(p.y);
      }
    }
    std::printf("%.6f %.3f %016llx\n", occupancy, best, static_cast<unsigned long long>(hash));
  }
  std::fclose(in);
  return 0;
}
