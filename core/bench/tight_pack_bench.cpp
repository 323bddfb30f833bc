// The tight packer on trimmed sprite sets: occupancy (the slots' area over the sheets' area),
// sheets, and the time to pack on one thread and on every core. With --emit FILE it also
// writes each set's rectangles and our figures as JSON, for core/bench/packers/compare.mjs to
// run the npm rectangle packers on the same rectangles beside them.
//
//   mirvane_tight_pack_bench [--emit FILE] [--art FOLDER]   (FOLDER: PNG sheets; see artSets)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mirvane/grid.h"
#include "mirvane/grid_guess.h"
#include "mirvane/native/run_threads.h"
#include "mirvane/png.h"
#include "mirvane/selection.h"
#include "mirvane/tight_pack.h"
#include "sheet_maker.h"

namespace mirvane {
namespace {

// Measures the tight packer over a list of named rectangle sets. The sets are collected first,
// from a generated sheet, an optional art folder and seeded random generators, and are then
// measured one at a time. Each set is packed once for its figures and then repeatedly for its best
// time on one thread and on every core. A set carries its own padding and size limit, so the same
// rectangles can appear under several settings. The table row and the optional JSON entry come
// from the same figures.
struct Set {
  std::string name;
  std::vector<TightSlot> slots;
  TightSettings settings;
};

TightSettings settingsWith(int64_t padding, int64_t maxSize, bool pot) {
  TightSettings s;
  s.padding = padding;
  s.maxSize = maxSize;
  s.pot = pot;
  return s;
}

// The alpha boxes of the non-empty cells of image under grid, in cell order.
std::vector<TightSlot> trimmedCells(const RgbaImage& image, const GridSettings& grid) {
  std::vector<TightSlot> slots;
  for (const Cell& c : gridCells(computeGrid(image.width, image.height, grid))) {
    // A cell without an alpha box adds no slot, so a slot's index is not its cell's index.
    if (auto box = alphaBBox(image, Rect{c.x, c.y, c.w, c.h})) slots.push_back({box->w, box->h});
  }
  return slots;
}

std::vector<TightSlot> randomSlots(uint64_t seed, int64_t n, int64_t lo, int64_t hi) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int64_t> side(lo, hi);
  std::vector<TightSlot> slots;
  for (int64_t i = 0; i < n; ++i) {
    // Width is drawn before height from the one generator, so another draw order would give other
    // rectangles for the same seed. Both bounds are inclusive.
    const int64_t w = side(rng);
    slots.push_back({w, side(rng)});
  }
  return slots;
}

// Rows of animation frames: each row one character, its frames within a few pixels of its size.
std::vector<TightSlot> animationRows(uint64_t seed, int64_t rows, int64_t frames) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int64_t> base(16, 96), jitter(-4, 4);
  std::vector<TightSlot> slots;
  for (int64_t r = 0; r < rows; ++r) {
    const int64_t w = base(rng), h = base(rng);
    for (int64_t f = 0; f < frames; ++f) {
      // Braced initialisers run left to right, so the width's jitter is always drawn first. With a
      // base of at least 16 and a jitter of at least -4 no side falls below 12; the floor of 1
      // matters only if those ranges change.
      slots.push_back(
          {std::max<int64_t>(1, w + jitter(rng)), std::max<int64_t>(1, h + jitter(rng))});
    }
  }
  return slots;
}

// The sheets in folder, each cut on the grid its line in folder/cells.txt gives ("NAME cellW
// cellH offsetX offsetY spacingX spacingY"), or else on the guessed grid.
std::vector<Set> artSets(const std::string& folder) {
  std::map<std::string, GridSettings> known;
  {
    std::ifstream cells(folder + "/cells.txt");
    std::string name;
    GridSettings g;
    // Without a cells.txt the first read fails, the map stays empty and every sheet gets a guessed
    // grid. Names end at whitespace, a repeated name keeps its last line, and reading stops at the
    // first record that does not parse.
    while (cells >> name >> g.cellW >> g.cellH >> g.offsetX >> g.offsetY >> g.spacingX >>
           g.spacingY) {
      known[name] = g;
    }
  }
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".png") paths.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting keeps the sets in the same order from run
  // to run.
  std::sort(paths.begin(), paths.end());
  std::vector<Set> sets;
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    auto image = decodePng(bytes.data(), bytes.size());
    if (!image) continue;
    // The key is the file name with its extension, so a line must begin with "hero.png", not
    // "hero".
    const auto it = known.find(p.filename().string());
    auto grid =
        it != known.end() ? Result<GridSettings>(it->second) : guessGrid(*image, GridSettings{});
    if (!grid) continue;
    std::vector<TightSlot> slots = trimmedCells(*image, *grid);
    if (slots.size() < 2) continue;
    sets.push_back({"art " + p.filename().string() + " (" + std::to_string(grid->cellW) + "x" +
                        std::to_string(grid->cellH) + " cells)",
                    std::move(slots), settingsWith(2, kDefaultMaxSheetSize, false)});
  }
  return sets;
}

struct Figures {
  // A fraction: 0.9 is written as 0.9 in the JSON and printed as 90.00 in the table.
  double occupancy = 0;
  int64_t sheets = 0, oversized = 0, sheetArea = 0;
  double ms1 = 0, msAll = 0;  // best of the runs, one thread and every core
};

double millisOf(const std::vector<TightSlot>& slots, const TightSettings& s, const ParallelFor& p,
                int runs) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    auto layout = packTight(slots, s, p);
    // The clock is read before the result is checked, and the layout is destroyed at the end of
    // the pass, so neither the check nor the freeing is timed.
    const auto t1 = std::chrono::steady_clock::now();
    if (!layout) std::abort();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

Figures measure(const Set& set) {
  Figures f;
  // This pack is not timed. It supplies the figures and reports a set that cannot be packed by
  // name before any timing starts.
  auto layout = packTight(set.slots, set.settings);
  if (!layout) {
    std::fprintf(stderr, "%s: %s\n", set.name.c_str(), layout.error.c_str());
    std::exit(1);
  }
  int64_t area = 0;
  // Slot areas exclude padding. Two 10 x 10 slots on one 20 x 12 sheet give 200 / 240, an
  // occupancy of about 0.83.
  for (const TightSlot& s : set.slots) area += s.w * s.h;
  for (const TightSheet& s : layout->sheets) f.sheetArea += s.width * s.height;
  f.occupancy = static_cast<double>(area) / static_cast<double>(f.sheetArea);
  f.sheets = static_cast<int64_t>(layout->sheets.size());
  f.oversized = layout->oversized;
  // Big sets get fewer passes: 14000 slots are timed 7 times per thread setting, 2000 slots 21
  // times.
  const int runs = set.slots.size() > 5000 ? 7 : 21;
  f.ms1 = millisOf(set.slots, set.settings, runInOrder, runs);
  f.msAll = millisOf(set.slots, set.settings, native::threadsFor(0), runs);
  return f;
}

int run(int argc, char** argv) {
  std::string emit, art;
  // Arguments are read in pairs, flag then value. An unknown pair is skipped, a last word without
  // a partner is ignored, and a repeated flag keeps its last value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--emit")) emit = argv[i + 1];
    if (!std::strcmp(argv[i], "--art")) art = argv[i + 1];
  }
  std::vector<Set> sets;
  {
    // The block ends this image's life before any pack is timed; its pixels alone are 8192 x 8192
    // x 4 bytes, 256 MiB.
    const RgbaImage heavy = bench::makeSheetPixels(bench::SheetKind::kHeavy);
    GridSettings cells;
    cells.cellW = cells.cellH = bench::kSheetCell;
    std::vector<TightSlot> slots = trimmedCells(heavy, cells);
    sets.push_back({"heavy 8192^2, trimmed", slots, settingsWith(2, kDefaultMaxSheetSize, false)});
    sets.push_back(
        {"heavy 8192^2, trimmed, pot", slots, settingsWith(2, kDefaultMaxSheetSize, true)});
    // The limit here is 16384, twice the side of the source sheet.
    sets.push_back({"heavy 8192^2, trimmed, no limit", slots, settingsWith(2, 16384, false)});
  }
  if (!art.empty()) {
    for (Set& s : artSets(art)) sets.push_back(std::move(s));
  }
  sets.push_back({"random 916 of 6-64 px", randomSlots(1, 916, 6, 64),
                  settingsWith(2, kDefaultMaxSheetSize, false)});
  sets.push_back({"random 2000 of 4-200 px", randomSlots(2, 2000, 4, 200),
                  settingsWith(2, kDefaultMaxSheetSize, false)});
  sets.push_back({"random 14000 of 8-64 px", randomSlots(3, 14000, 8, 64),
                  settingsWith(2, kDefaultMaxSheetSize, false)});
  // Under this limit two sprites 700 px wide cannot share a row, since 1400 exceeds 1024.
  sets.push_back({"random 300 of 16-700 px, limit 1024", randomSlots(4, 300, 16, 700),
                  settingsWith(2, 1024, false)});
  sets.push_back({"animation 24 rows x 16 frames", animationRows(5, 24, 16),
                  settingsWith(2, kDefaultMaxSheetSize, false)});
  // Seed 5 again gives the same 384 rectangles as the set before, so the two differ only in pot.
  sets.push_back({"animation 24 rows x 16 frames, pot", animationRows(5, 24, 16),
                  settingsWith(2, kDefaultMaxSheetSize, true)});
  // The slowest case found: the most sheets, each a step of its own.
  sets.push_back({"random 14000 of 1-8 px, limit 16", randomSlots(6, 14000, 1, 8),
                  settingsWith(2, 16, false)});

  std::ofstream out;
  if (!emit.empty()) out.open(emit);
  // Without --emit the stream was never opened but still tests good here. This write then fails
  // and marks it bad, which is what makes the later tests skip the JSON. A path that cannot be
  // opened has already marked it failed, with the same effect.
  if (out) out << "[\n";
  std::printf("%u cores\n%-44s %6s %7s %6s %9s %9s\n", std::thread::hardware_concurrency(), "set",
              "slots", "occ %", "sheets", "ms 1 thr", "ms all");
  for (size_t k = 0; k < sets.size(); ++k) {
    const Set& set = sets[k];
    const Figures f = measure(set);
    std::printf("%-44s %6zu %7.2f %6lld %9.2f %9.2f\n", set.name.c_str(), set.slots.size(),
                100 * f.occupancy, static_cast<long long>(f.sheets), f.ms1, f.msAll);
    if (!out) continue;
    out << "{\"name\":\"" << set.name << "\",\"padding\":" << set.settings.padding
        << ",\"maxSize\":" << set.settings.maxSize
        << ",\"pot\":" << (set.settings.pot ? "true" : "false")
        << ",\"ours\":{\"occupancy\":" << f.occupancy << ",\"sheets\":" << f.sheets
        << ",\"oversized\":" << f.oversized << ",\"ms1\":" << f.ms1 << ",\"msAll\":" << f.msAll
        << "},\"rects\":[";
    for (size_t i = 0; i < set.slots.size(); ++i) {
      out << (i ? "," : "") << "[" << set.slots[i].w << "," << set.slots[i].h << "]";
    }
    // The comma depends on the position in sets, so a set skipped after its row was printed would
    // have to be left out of this count too.
    out << "]}" << (k + 1 < sets.size() ? ",\n" : "\n");
  }
  if (out) out << "]\n";
  return 0;
}

}  // namespace
}  // namespace mirvane

int main(int argc, char** argv) {
  return mirvane::run(argc, argv);
}
