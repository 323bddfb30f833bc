// PNG decode and encode on the easy and the heavy benchmark sheet (8192 × 8192, see
// bench/sheets/sheet_maker.h), each beside its reference in the same run:
//   decode: the file as libpng wrote it; beside libpng (simplified API) and spng alone;
//   encode: the job's packed sheet (64 × 64 cells, empty ones dropped, trimmed, 16 columns,
//           padding 2) on one thread and on every core (the same bytes); beside libpng at its
//           defaults (zlib level 6, adaptive filters). CPU time counts every thread.
//   export: that sheet from the decoded source, its rows painted as they are encoded, beside the
//           whole canvas painted first and then encoded (the same bytes, checked once), and
//           with identical sprites merged.
// peak_added_MiB: the most memory the process held during one call beyond what it held before
// it (Linux: the high-water mark is reset first).
// Throughput is MB/s of raw RGBA (base64: of the file's bytes); file_bytes is the size written.
// Sheets are written once into MIRVANE_BENCH_SHEETS_DIR (about a minute for the heavy one).

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "mirvane/base64.h"
#include "mirvane/native/run_threads.h"
#include "mirvane/pack.h"
#include "mirvane/png.h"
#include "mirvane/selection.h"
#include "sheet_maker.h"

namespace mirvane {
namespace {

using bench::SheetKind;

std::vector<uint8_t>& sheetFile(SheetKind kind) {
  static std::map<SheetKind, std::vector<uint8_t>> files;
  auto& f = files[kind];
  if (f.empty()) f = bench::cachedSheetPng(kind, MIRVANE_BENCH_SHEETS_DIR);
  if (f.empty()) std::abort();
  return f;
}

const PackSettings kJobPack{16, 2, 0, 0, true, false};

// The decoded sheet sliced as the job slices it.
const SourceSheet& slicedSheet(SheetKind kind) {
  static std::map<SheetKind, SourceSheet> models;
  auto it = models.find(kind);
  if (it != models.end()) return it->second;
  auto& file = sheetFile(kind);
  auto img = decodePng(file.data(), file.size());
  if (!img) std::abort();
  SourceSheet& model = models[kind];
  setImage(model, std::move(*img));
  if (!recompute(model, GridSettings{GridMode::Size, 64, 64, 8, 8, 0, 0, 0, 0}, true).ok()) {
    std::abort();
  }
  return model;
}

// The packed sheet that the job writes.
const RgbaImage& packedSheet(SheetKind kind) {
  static std::map<SheetKind, RgbaImage> sheets;
  auto it = sheets.find(kind);
  if (it != sheets.end()) return it->second;
  auto packed = buildSheets(slicedSheet(kind), kJobPack);
  if (!packed || packed->size() != 1) std::abort();
  return sheets.emplace(kind, std::move((*packed)[0].canvas)).first->second;
}

double statusMiB(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  }
  return 0;
}

// Memory held at the peak of a stretch of work beyond what was held when it started.
struct PeakMemory {
  double startMiB = 0;
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark to what is held
    startMiB = statusMiB("VmRSS:");
  }
  double addedMiB() const { return statusMiB("VmHWM:") - startMiB; }
};

void decodeOurs(benchmark::State& state, SheetKind kind) {
  auto& file = sheetFile(kind);
  int64_t raw = 0;
  double peak = 0;
  for (auto _ : state) {
    const PeakMemory memory;
    auto img = decodePng(file.data(), file.size());
    if (!img) state.SkipWithError(img.error.c_str());
    raw = img->pixels.size;
    benchmark::DoNotOptimize(img->pixels.begin());
    peak = std::max(peak, memory.addedMiB());
  }
  state.SetBytesProcessed(state.iterations() * raw);
  state.counters["peak_added_MiB"] = peak;
}

void decodeLibpng(benchmark::State& state, SheetKind kind) {
  const auto& file = sheetFile(kind);
  int64_t raw = 0;
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
      state.SkipWithError("libpng failed");
      break;
    }
    image.format = PNG_FORMAT_RGBA;
    raw = PNG_IMAGE_SIZE(image);
    // malloc, like decodePng's buffer, so both pay the same for fresh pages.
    auto* out = static_cast<uint8_t*>(std::malloc(PNG_IMAGE_SIZE(image)));
    if (!png_image_finish_read(&image, nullptr, out, 0, nullptr)) state.SkipWithError("libpng");
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(state.iterations() * raw);
}

void encodeWith(benchmark::State& state, SheetKind kind, const ParallelFor& parallel) {
  const RgbaImage& img = packedSheet(kind);
  int64_t written = 0;
  for (auto _ : state) {
    auto file = encodePng(img, parallel);
    if (!file) state.SkipWithError(file.error.c_str());
    written = file->size;
    benchmark::DoNotOptimize(file->begin());
  }
  state.SetBytesProcessed(state.iterations() * img.pixels.size);
  state.counters["file_bytes"] = static_cast<double>(written);
}

void encodeOurs(benchmark::State& state, SheetKind kind) {
  encodeWith(state, kind, runInOrder);
}

void encodeOursAllCores(benchmark::State& state, SheetKind kind) {
  encodeWith(state, kind, native::threadsFor(0));
}

void encodeLibpng(benchmark::State& state, SheetKind kind) {
  const RgbaImage& img = packedSheet(kind);
  // Room for the worst case (stored blocks), made before timing starts.
  std::vector<uint8_t> out(
      static_cast<size_t>(img.pixels.size + img.height + img.pixels.size / 1000 + 65536));
  png_alloc_size_t written = 0;
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(img.width);
    image.height = static_cast<png_uint_32>(img.height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = out.size();
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, img.pixels.begin(), 0, nullptr)) {
      state.SkipWithError("libpng failed");
    }
    written = size;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * img.pixels.size);
  state.counters["file_bytes"] = static_cast<double>(written);
}

// The job's export of its one sheet: the whole canvas painted and then encoded (as before), or
// its rows painted as the encoder asks for them; with merge, identical sprites merged.
ByteBuffer exportSheet(SheetKind kind, bool wholeCanvas, const ParallelFor& parallel,
                       bool merge = false) {
  const SourceSheet& model = slicedSheet(kind);
  PackSettings pack = kJobPack;
  pack.mergeDuplicates = merge;
  Result<ByteBuffer> file = Error{ErrorKind::invalid, "no sheet"};
  if (wholeCanvas) {
    auto sheets = buildSheets(model, pack, parallel);
    if (!sheets || sheets->size() != 1) std::abort();
    file = encodePng((*sheets)[0].canvas, parallel);
  } else {
    auto layouts = layoutSheets(model, pack, parallel);
    if (!layouts || layouts->size() != 1) std::abort();
    file = encodePng(sheetRows(model.image, (*layouts)[0]), parallel);
  }
  if (!file) std::abort();
  return std::move(*file);
}

void exportWith(benchmark::State& state, SheetKind kind, bool wholeCanvas,
                const ParallelFor& parallel, bool merge = false) {
  static std::map<SheetKind, bool> checked;
  if (!checked[kind]) {
    const ByteBuffer canvas = exportSheet(kind, true, runInOrder);
    const ByteBuffer rows = exportSheet(kind, false, runInOrder);
    if (canvas.size != rows.size ||
        std::memcmp(canvas.begin(), rows.begin(), static_cast<size_t>(rows.size)) != 0) {
      state.SkipWithError("painting rows as they are encoded wrote other bytes");
      return;
    }
    checked[kind] = true;
  }
  int64_t written = 0;
  double peak = 0;
  for (auto _ : state) {
    const PeakMemory memory;
    written = exportSheet(kind, wholeCanvas, parallel, merge).size;
    peak = std::max(peak, memory.addedMiB());
  }
  state.SetBytesProcessed(state.iterations() * packedSheet(kind).pixels.size);
  state.counters["file_bytes"] = static_cast<double>(written);
  state.counters["peak_added_MiB"] = peak;
}

void exportRows(benchmark::State& state, SheetKind kind) {
  exportWith(state, kind, false, runInOrder);
}
void exportCanvas(benchmark::State& state, SheetKind kind) {
  exportWith(state, kind, true, runInOrder);
}
void exportRowsAllCores(benchmark::State& state, SheetKind kind) {
  exportWith(state, kind, false, native::threadsFor(0));
}
void exportCanvasAllCores(benchmark::State& state, SheetKind kind) {
  exportWith(state, kind, true, native::threadsFor(0));
}
// Beside BM_ExportRows: the same export with identical sprites merged (hashing and comparing).
void exportRowsMerged(benchmark::State& state, SheetKind kind) {
  exportWith(state, kind, false, runInOrder, true);
}
void exportRowsMergedAllCores(benchmark::State& state, SheetKind kind) {
  exportWith(state, kind, false, native::threadsFor(0), true);
}

void base64OfPackedSheet(benchmark::State& state, SheetKind kind) {
  auto file = encodePng(packedSheet(kind));
  if (!file) std::abort();
  std::string text(static_cast<size_t>(base64EncodedSize(file->size)), '\0');
  for (auto _ : state) {
    base64EncodeTo(file->begin(), static_cast<size_t>(file->size), text.data());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * file->size);
}

// Game art from a folder (core/bench/real_art.sh fills one): each file encoded both ways.
struct ArtFile {
  std::string name;
  RgbaImage image;
};

std::vector<ArtFile>& artFiles() {
  static std::vector<ArtFile> files;
  return files;
}

void loadArt(const char* folder) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    auto img = decodePng(bytes.data(), bytes.size());
    if (img) artFiles().push_back({p.filename().string(), std::move(*img)});
  }
}

void encodeArtOurs(benchmark::State& state, size_t k) {
  const RgbaImage& img = artFiles()[k].image;
  int64_t written = 0;
  for (auto _ : state) {
    auto file = encodePng(img);
    if (!file) state.SkipWithError(file.error.c_str());
    written = file->size;
  }
  state.SetBytesProcessed(state.iterations() * img.pixels.size);
  state.counters["file_bytes"] = static_cast<double>(written);
}

void encodeArtLibpng(benchmark::State& state, size_t k) {
  const RgbaImage& img = artFiles()[k].image;
  std::vector<uint8_t> out(
      static_cast<size_t>(img.pixels.size + img.height + img.pixels.size / 1000 + 65536));
  png_alloc_size_t written = 0;
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(img.width);
    image.height = static_cast<png_uint_32>(img.height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = out.size();
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, img.pixels.begin(), 0, nullptr)) {
      state.SkipWithError("libpng failed");
    }
    written = size;
  }
  state.SetBytesProcessed(state.iterations() * img.pixels.size);
  state.counters["file_bytes"] = static_cast<double>(written);
}

int registerAll() {
  if (const char* folder = std::getenv("MIRVANE_BENCH_ART")) {
    loadArt(folder);
    for (size_t k = 0; k < artFiles().size(); ++k) {
      const std::string name = "/" + artFiles()[k].name;
      benchmark::RegisterBenchmark(("BM_ArtEncodePng" + name).c_str(), encodeArtOurs, k)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
      benchmark::RegisterBenchmark(("BM_ArtEncodeLibpngDefault" + name).c_str(), encodeArtLibpng, k)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
    }
    return 0;
  }
  for (SheetKind kind : {SheetKind::kEasy, SheetKind::kHeavy}) {
    const std::string sheet = std::string("/") + bench::sheetName(kind);
    auto add = [&](const char* name, void (*fn)(benchmark::State&, SheetKind), int iterations) {
      benchmark::RegisterBenchmark((name + sheet).c_str(), fn, kind)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(iterations)
          ->MeasureProcessCPUTime()
          ->UseRealTime();
    };
    add("BM_DecodePng", decodeOurs, 3);
    add("BM_DecodeLibpng", decodeLibpng, 2);
    add("BM_EncodePng", encodeOurs, 3);
    add("BM_EncodePngAllCores", encodeOursAllCores, 3);
    add("BM_EncodeLibpngDefault", encodeLibpng, 1);
    add("BM_Base64OfPackedSheet", base64OfPackedSheet, 3);
    add("BM_ExportRows", exportRows, 2);
    add("BM_ExportCanvas", exportCanvas, 2);
    add("BM_ExportRowsAllCores", exportRowsAllCores, 2);
    add("BM_ExportCanvasAllCores", exportCanvasAllCores, 2);
    add("BM_ExportRowsMerged", exportRowsMerged, 2);
    add("BM_ExportRowsMergedAllCores", exportRowsMergedAllCores, 2);
  }
  return 0;
}

const int registered = registerAll();

}  // namespace
}  // namespace mirvane
