// The native side of wasm/bench/run.mjs: the same steps as the wasm side, on the same sheet,
// timed here. Prints one JSON object of milliseconds per step (the best of the runs).
//
//   mirvane_wasm_bench_native <sheet.png> [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "mirvane/base64.h"
#include "mirvane/metadata.h"
#include "mirvane/pack.h"
#include "mirvane/png.h"
#include "mirvane/selection.h"

namespace {

using namespace mirvane;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

int fail(const std::string& what, const std::string& error) {
  std::fprintf(stderr, "%s failed: %s\n", what.c_str(), error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mirvane_wasm_bench_native <sheet.png> [runs]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (file.empty()) return fail("reading " + std::string(argv[1]), "no bytes");

  std::map<std::string, double> best;
  auto record = [&](const char* step, double ms) {
    auto it = best.find(step);
    if (it == best.end() || ms < it->second) best[step] = ms;
  };
  const GridSettings grid{GridMode::Size, 64, 64, 8, 8, 0, 0, 0, 0};
  const PackSettings pack{16, 2, 0, 0, true, false};
  const GridSettings whole{GridMode::Count, 1, 1, 1, 1, 0, 0, 0, 0};
  const PackSettings single{1, 0, 0, 0, false, false};

  SheetModel model;
  for (int run = 0; run < runs; ++run) {
    auto t = Clock::now();
    auto img = decodePng(file.data(), file.size());
    if (!img) return fail("decode", img.error);
    setImage(model, std::move(*img));
    record("decode", msSince(t));

    t = Clock::now();
    Status st = recompute(model, grid, true);
    if (!st.ok()) return fail("recompute", st.error);
    record("recompute", msSince(t));

    t = Clock::now();
    auto sheets = buildSheets(model, pack);
    if (!sheets) return fail("pack", sheets.error);
    record("pack", msSince(t));

    // The export as the page does it: a fresh pack, each sheet to PNG and base64, the document.
    t = Clock::now();
    auto out = buildSheets(model, pack);
    if (!out) return fail("export pack", out.error);
    std::vector<SheetEntry> entries;
    const int64_t n = static_cast<int64_t>(out->size());
    const auto encodeStart = Clock::now();
    for (int64_t k = 0; k < n; ++k) {
      const Sheet& s = (*out)[static_cast<size_t>(k)];
      auto png = encodePng(s.canvas);
      if (!png) return fail("export encode", png.error);
      const std::string text = base64Encode(png->begin(), static_cast<size_t>(png->size));
      entries.push_back(
          {lastPathComponent(sheetPngPath("out/sheet", k + 1, n)), s.width, s.height, s.frames});
    }
    record("exportEncode", msSince(encodeStart));
    const std::string doc = serializeMetadata(entries);
    record("export", msSince(t));

    // The whole sheet as one cell exported untrimmed: PNG encoding of all 8192 x 8192 pixels.
    t = Clock::now();
    st = recompute(model, whole, false);
    if (!st.ok()) return fail("recompute whole", st.error);
    auto one = buildSheets(model, single);
    if (!one || one->size() != 1) return fail("pack whole", one ? "not one sheet" : one.error);
    auto png = encodePng((*one)[0].canvas);
    if (!png) return fail("encode whole", png.error);
    const std::string text = base64Encode(png->begin(), static_cast<size_t>(png->size));
    record("encodeWhole", msSince(t));
  }

  std::printf("{");
  const char* sep = "";
  for (const auto& [step, ms] : best) {
    std::printf("%s\"%s\": %.1f", sep, step.c_str(), ms);
    sep = ", ";
  }
  std::printf("}\n");
  return 0;
}
