// The native side of wasm/bench/run.mjs: the same steps as the wasm side, on the same sheet,
// timed here. Prints one JSON object: per step, [wall ms, CPU ms], each the best of the runs;
// "job" is one run's whole flow up to the export (decode, recompute, preview pack, export); and
// peak RSS in MiB: after the first job, and over the whole process.
//
//   mirvane_wasm_bench_native <sheet.png> [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "mirvane/base64.h"
#include "mirvane/export_plan.h"
#include "mirvane/metadata.h"
#include "mirvane/pack.h"
#include "mirvane/png.h"
#include "mirvane/selection.h"

namespace {

using namespace mirvane;
using Clock = std::chrono::steady_clock;

// A moment on the wall clock and in the process's CPU time (user + system), so that the figures
// can be read on a busy machine too.
struct Stamp {
  Clock::time_point wall = Clock::now();
  std::clock_t cpu = std::clock();
};

struct Elapsed {
  double wallMs;
  double cpuMs;
};

Elapsed since(const Stamp& s) {
  return {std::chrono::duration<double, std::milli>(Clock::now() - s.wall).count(),
          1000.0 * static_cast<double>(std::clock() - s.cpu) / CLOCKS_PER_SEC};
}

// The most memory the process has held so far (VmHWM), in MiB; 0 where it cannot be read.
double peakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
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
  std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (file.empty()) return fail("reading " + std::string(argv[1]), "no bytes");

  std::map<std::string, Elapsed> best;
  auto record = [&](const char* step, Elapsed e) {
    auto it = best.find(step);
    if (it == best.end()) {
      best[step] = e;
    } else {
      it->second.wallMs = std::min(it->second.wallMs, e.wallMs);
      it->second.cpuMs = std::min(it->second.cpuMs, e.cpuMs);
    }
  };
  const GridSettings grid{GridMode::Size, 64, 64, 8, 8, 0, 0, 0, 0};
  const PackSettings pack{16, 2, 0, 0, true, false};
  const GridSettings whole{GridMode::Count, 1, 1, 1, 1, 0, 0, 0, 0};
  const PackSettings single{1, 0, 0, 0, false, false};

  SourceSheet model;
  double jobPeakMiB = 0;
  for (int run = 0; run < runs; ++run) {
    const Stamp jobStart;
    Stamp t;
    auto img = decodePng(file.data(), file.size());
    if (!img) return fail("decode", img.error);
    setImage(model, std::move(*img));
    record("decode", since(t));

    t = Stamp();
    Status st = recompute(model, grid, true);
    if (!st.ok()) return fail("recompute", st.error);
    record("recompute", since(t));

    t = Stamp();
    auto sheets = layoutSheets(model, pack);  // the preview: layouts, painted a window at a time
    if (!sheets) return fail("pack", sheets.error);
    record("pack", since(t));

    // The export as the page does it: a fresh layout, each sheet painted as it is encoded to PNG,
    // then base64, the document.
    t = Stamp();
    auto out = layoutSheets(model, pack);
    if (!out) return fail("export pack", out.error);
    std::vector<SheetEntry> entries;
    const int64_t n = static_cast<int64_t>(out->size());
    const auto encodeStart = Stamp();
    for (int64_t k = 0; k < n; ++k) {
      const SheetLayout& s = (*out)[static_cast<size_t>(k)];
      auto png = encodePng(sheetRows(model.image, s));
      if (!png) return fail("export encode", png.error);
      const std::string text = base64Encode(png->begin(), static_cast<size_t>(png->size));
      entries.push_back(
          {lastPathComponent(sheetPngPath("out/sheet", k + 1, n)), s.width, s.height, s.frames});
    }
    record("exportEncode", since(encodeStart));
    const std::string doc = serializeMetadata(entries);
    record("export", since(t));
    record("job", since(jobStart));  // load, preview pack, export: the whole flow
    if (run == 0) jobPeakMiB = peakResidentMiB();

    // The whole sheet as one cell exported untrimmed: PNG encoding of all 8192 x 8192 pixels.
    t = Stamp();
    st = recompute(model, whole, false);
    if (!st.ok()) return fail("recompute whole", st.error);
    auto one = layoutSheets(model, single);
    if (!one || one->size() != 1) return fail("pack whole", one ? "not one sheet" : one.error);
    auto png = encodePng(sheetRows(model.image, (*one)[0]));
    if (!png) return fail("encode whole", png.error);
    const std::string text = base64Encode(png->begin(), static_cast<size_t>(png->size));
    record("encodeWhole", since(t));
  }

  std::printf("{");
  const char* sep = "";
  for (const auto& [step, e] : best) {
    std::printf("%s\"%s\": [%.1f, %.1f]", sep, step.c_str(), e.wallMs, e.cpuMs);
    sep = ", ";
  }
  std::printf("%s\"jobPeakRssMiB\": %.1f, \"peakRssMiB\": %.1f}\n", sep, jobPeakMiB,
              peakResidentMiB());
  return 0;
}
