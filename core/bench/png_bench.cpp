// PNG encode and decode of an 8192 × 8192 sprite sheet, beside libpng at its default settings
// in the same run; base64 of the encoded file. Throughput is MB/s of raw RGBA (base64: of the
// file's bytes); file_bytes is the size written.

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "mirvane/base64.h"
#include "mirvane/png.h"

namespace mirvane {
namespace {

constexpr int64_t kSide = 8192;
constexpr int kCell = 64;

// A sheet like the ones artists slice: 64 × 64 cells, about one in six empty, the rest holding
// a shaded blob with anti-aliased edges on a transparent background. Two in three blobs are
// painted (a little per-pixel noise, so the data is not trivially compressible), one in three
// is pixel art (few colour levels, hard edges).
RgbaImage makeSheet(int64_t side) {
  auto made = makeImage(side, side, true);
  if (!made) std::abort();
  RgbaImage img = std::move(*made);
  std::mt19937 rng(42);
  for (int64_t cy = 0; cy + kCell <= side; cy += kCell) {
    for (int64_t cx = 0; cx + kCell <= side; cx += kCell) {
      if (rng() % 6 == 0) continue;
      const float rx = static_cast<float>(10 + rng() % 20);
      const float ry = static_cast<float>(10 + rng() % 20);
      const float ox = kCell / 2.f + static_cast<float>(static_cast<int>(rng() % 9) - 4);
      const float oy = kCell / 2.f + static_cast<float>(static_cast<int>(rng() % 9) - 4);
      int base[3];
      for (int& b : base) b = static_cast<int>(rng() % 256);
      const bool pixelArt = rng() % 3 == 0;
      for (int y = 0; y < kCell; ++y) {
        for (int x = 0; x < kCell; ++x) {
          const float dx = (static_cast<float>(x) - ox) / rx;
          const float dy = (static_cast<float>(y) - oy) / ry;
          const float d = std::sqrt(dx * dx + dy * dy);
          if (d >= 1.f) continue;
          uint8_t* p = img.row(cy + y) + (cx + x) * 4;
          const float shade = 1.1f - 0.25f * (dx + dy + 1.f);
          const int noise = pixelArt ? 0 : static_cast<int>(rng() % 13) - 6;
          for (int c = 0; c < 3; ++c) {
            int v = static_cast<int>(static_cast<float>(base[c]) * shade) + noise;
            if (pixelArt) v = v / 32 * 32;
            p[c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
          }
          const float edge = (1.f - d) * std::max(rx, ry);
          uint8_t a = edge >= 1.5f ? 255 : static_cast<uint8_t>(edge / 1.5f * 255.f);
          if (pixelArt && a != 255) a = a > 128 ? 255 : 0;
          p[3] = a;
          if (a == 0) p[0] = p[1] = p[2] = 0;
        }
      }
    }
  }
  return img;
}

const RgbaImage& sheet() {
  static const RgbaImage image = makeSheet(kSide);
  return image;
}

const std::vector<uint8_t>& ourFile() {
  static const std::vector<uint8_t> file = [] {
    auto f = encodePng(sheet());
    if (!f) std::abort();
    return std::vector<uint8_t>(f->begin(), f->begin() + f->size);
  }();
  return file;
}

int64_t rawBytes() {
  return sheet().pixels.size;
}

void BM_EncodePng(benchmark::State& state) {
  const RgbaImage& img = sheet();
  int64_t written = 0;
  for (auto _ : state) {
    auto file = encodePng(img);
    if (!file) state.SkipWithError(file.error.c_str());
    written = file->size;
    benchmark::DoNotOptimize(file->begin());
  }
  state.SetBytesProcessed(state.iterations() * rawBytes());
  state.counters["file_bytes"] = static_cast<double>(written);
}

void BM_EncodeLibpngDefault(benchmark::State& state) {
  const RgbaImage& img = sheet();
  // Room for the worst case (stored blocks), made before timing starts.
  std::vector<uint8_t> out(
      static_cast<size_t>(rawBytes() + img.height + rawBytes() / 1000 + 65536));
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
  state.SetBytesProcessed(state.iterations() * rawBytes());
  state.counters["file_bytes"] = static_cast<double>(written);
}

void BM_DecodePng(benchmark::State& state) {
  const std::vector<uint8_t>& file = ourFile();
  for (auto _ : state) {
    auto img = decodePng(file.data(), file.size());
    if (!img) state.SkipWithError(img.error.c_str());
    benchmark::DoNotOptimize(img->pixels.begin());
  }
  state.SetBytesProcessed(state.iterations() * rawBytes());
}

void BM_DecodeLibpng(benchmark::State& state) {
  const std::vector<uint8_t>& file = ourFile();
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
      state.SkipWithError("libpng failed");
      break;
    }
    image.format = PNG_FORMAT_RGBA;
    // malloc, like decodePng's buffer, so both pay the same for fresh pages.
    auto* out = static_cast<uint8_t*>(std::malloc(PNG_IMAGE_SIZE(image)));
    if (!png_image_finish_read(&image, nullptr, out, 0, nullptr)) state.SkipWithError("libpng");
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(state.iterations() * rawBytes());
}

void BM_Base64OfEncodedSheet(benchmark::State& state) {
  const std::vector<uint8_t>& file = ourFile();
  std::string text(static_cast<size_t>(base64EncodedSize(static_cast<int64_t>(file.size()))), '\0');
  for (auto _ : state) {
    base64EncodeTo(file.data(), file.size(), text.data());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}

BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EncodeLibpngDefault)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeLibpng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Base64OfEncodedSheet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace mirvane
