// Writes the fuzz seeds into <out>/<target>/ and generated regression inputs into
// <out>/regressions/<target>/. PNG seeds come from libpng, an encoder independent of ours, and
// cover every colour type and bit depth, interlacing, transparency keys, ancillary chunks and
// image data split over many chunks.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "libpng_writer.h"
#include "mirvane/base64.h"
#include "mirvane/png.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The root that put() writes below. main sets it before calling the seed functions.
fs::path gOut;

// Creates the folder if needed and replaces a file of the same name. A stream that failed to open
// stays failed through the write, so the one check after it catches both cases and ends the
// program with status 1.
void put(const std::string& dir, const std::string& name, std::string_view bytes) {
  const fs::path folder = gOut / dir;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
    std::exit(1);
  }
}

void put(const std::string& dir, const std::string& name, const Bytes& bytes) {
  put(dir, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A fixed pseudo-random sequence, so the seeds are the same on every build.
struct Lcg {
  // Unsigned arithmetic wraps modulo 2^32, which is the generator's modulus and is well defined.
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    // The low bits of a generator with a power-of-two modulus repeat after very few steps, so they
    // are dropped. Callers that keep one byte get bits 8 to 15 of the state.
    return state >> 8;
  }
};

// ---- PNG kinds ----

struct PngKind {
  // The tables in pngSeeds() fill these fields by position, so their order must not change without
  // changing the tables too.
  const char* name;
  int colorType;
  int bitDepth;
  bool interlaced = false;
  bool trns = false;
  bool ancillary = false;  // the chunks of addAncillaryChunks, which a decoder must skip
  bool smallIdat = false;  // image data over many small chunks
  uint32_t width = 13;
  uint32_t height = 7;
  bool flat = false;  // every sample zero: a small file for a big image
};

// Text, gamma, colour and the other ancillary chunks, and a private one: all for a decoder to skip.
void addAncillaryChunks(png_structp png, png_infop info) {
  // The fixed-point setters take values multiplied by 100,000, so 45455 means a gamma of 0.45455.
  png_set_gAMA_fixed(png, info, 45455);
  png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
  png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
  png_color_8 sig{5, 6, 5, 5, 4};
  png_set_sBIT(png, info, &sig);
  png_color_16 background{};
  png_set_bKGD(png, info, &background);
  png_time stamp{2024, 1, 2, 3, 4, 5};
  png_set_tIME(png, info, &stamp);
  png_text texts[3] = {};
  char key0[] = "Title", key1[] = "Comment", key2[] = "Author";
  char text0[] = "a sprite sheet", text1[] = "compressed words, compressed words, compressed",
       text2[] = "international text";
  // The length leaves out the terminating zero. It goes in the fourth field for the two Latin-1
  // kinds of text and in the fifth for international text. libpng copies the strings, so these
  // local arrays need not outlive the call.
  texts[0] = {PNG_TEXT_COMPRESSION_NONE, key0, text0, sizeof text0 - 1, 0, nullptr, nullptr};
  texts[1] = {PNG_TEXT_COMPRESSION_zTXt, key1, text1, sizeof text1 - 1, 0, nullptr, nullptr};
  texts[2] = {PNG_ITXT_COMPRESSION_NONE, key2, text2, 0, sizeof text2 - 1, nullptr, nullptr};
  png_set_text(png, info, texts, 3);
  // A private chunk, which a decoder must skip.
  png_unknown_chunk chunk{};
  // Letter case carries meaning in a chunk name: the lowercase first letter marks the chunk as
  // ancillary and the lowercase second one as private. The fifth byte copied is the terminator.
  std::memcpy(chunk.name, "prVt", 5);
  uint8_t payload[] = {1, 2, 3, 4, 5};
  chunk.data = payload;
  chunk.size = sizeof payload;
  // Places the chunk after the palette position and before the image data.
  chunk.location = PNG_HAVE_PLTE;
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
  png_set_unknown_chunks(png, info, &chunk, 1);
}

// Builds the samples, and the palette or transparency key if the kind needs one, then has libpng
// encode them. The result depends only on the kind, and a failed encoding ends the program.
Bytes writePng(const PngKind& k) {
  const int channels = mirvane::test::channelsOf(k.colorType);
  // Samples are packed and the row is rounded up to whole bytes: 13 pixels of 1-bit grey take (13
  // + 7) / 8 = 2 bytes.
  const size_t rowBytes = (size_t{k.width} * channels * k.bitDepth + 7) / 8;
  // Only size, depth and colour type enter the seed, so grey8 and grey8-trns both start from 403 +
  // 49 + 24 + 0 = 476 and hold the same samples.
  Lcg rng{k.width * 31 + k.height * 7 + static_cast<uint32_t>(k.bitDepth * 3 + k.colorType)};
  std::vector<Bytes> rows(k.height, Bytes(rowBytes));
  for (auto& row : rows) {
    for (auto& b : row) b = k.flat ? 0 : static_cast<uint8_t>(rng.next());
  }
  mirvane::test::LibpngImage image;
  image.width = k.width;
  image.height = k.height;
  image.colorType = k.colorType;
  image.bitDepth = k.bitDepth;
  image.interlaced = k.interlaced;
  // The image keeps pointers into rows, so rows must stay unchanged until the writer returns.
  for (const Bytes& r : rows) image.rows.push_back(r.data());
  if (k.smallIdat) image.idatSize = 16;
  // Declared outside the branch that fills it because image.trnsColor may point to it during the
  // write.
  png_color_16 key{};
  if (k.colorType == PNG_COLOR_TYPE_PALETTE) {
    // One entry for each value a sample can take, so random samples are valid indexes: depth 2
    // gives 4 entries.
    image.palette.resize(size_t{1} << k.bitDepth);
    for (auto& c : image.palette) {
      c = {static_cast<png_byte>(rng.next()), static_cast<png_byte>(rng.next()),
           static_cast<png_byte>(rng.next())};
    }
    if (k.trns) {
      // Fewer alphas than entries: 3 for a palette of 4, 129 for one of 256. PNG treats the
      // entries past the end of the list as opaque.
      image.paletteAlpha.resize(image.palette.size() / 2 + 1);
      for (auto& a : image.paletteAlpha) a = static_cast<uint8_t>(rng.next());
    }
  } else if (k.trns) {
    // A key must fit the bit depth: at depth 2 the mask is 3. The key then comes from the low two
    // bits of the first byte, which hold the fourth pixel, so at least that pixel matches it.
    const auto mask = static_cast<png_uint_16>((1u << k.bitDepth) - 1);
    key.gray = static_cast<png_uint_16>(rows[0][0] & mask);
    key.red = key.green = key.blue = key.gray;
    image.trnsColor = &key;
  }
  if (k.ancillary) image.beforeInfo = addAncillaryChunks;
  Bytes out = mirvane::test::writeWithLibpng(image);
  if (out.empty()) {
    std::fprintf(stderr, "libpng could not write the %s seed\n", k.name);
    std::exit(1);
  }
  return out;
}

void pngSeeds() {
  constexpr int G = PNG_COLOR_TYPE_GRAY, GA = PNG_COLOR_TYPE_GRAY_ALPHA, RGB = PNG_COLOR_TYPE_RGB,
                P = PNG_COLOR_TYPE_PALETTE, RGBA = PNG_COLOR_TYPE_RGBA;
  const PngKind plain[] = {
      {"grey1", G, 1},   {"grey2", G, 2},    {"grey4", G, 4},      {"grey8", G, 8},
      {"grey16", G, 16}, {"rgb8", RGB, 8},   {"rgb16", RGB, 16},   {"pal1", P, 1},
      {"pal2", P, 2},    {"pal4", P, 4},     {"pal8", P, 8},       {"ga8", GA, 8},
      {"ga16", GA, 16},  {"rgba8", RGBA, 8}, {"rgba16", RGBA, 16},
  };
  // Taken by value because the loop turns interlacing on for the second file. The fifteen rows
  // give thirty files.
  for (PngKind k : plain) {
    put("png_decode", std::string(k.name) + ".png", writePng(k));
    k.interlaced = true;
    put("png_decode", std::string(k.name) + "-adam7.png", writePng(k));
  }
  // The booleans after the depth are interlaced, trns, ancillary and smallIdat. The interlaced
  // image one pixel wide leaves the Adam7 passes that start at columns 4, 2 and 1 without pixels.
  const PngKind special[] = {
      {"grey2-trns", G, 2, false, true},
      {"grey8-trns", G, 8, false, true},
      {"grey16-trns", G, 16, true, true},
      {"rgb8-trns", RGB, 8, false, true},
      {"rgb16-trns", RGB, 16, true, true},
      {"pal2-trns", P, 2, false, true},
      {"pal8-trns", P, 8, true, true},
      {"rgba8-chunks", RGBA, 8, false, false, true},
      {"pal4-chunks", P, 4, true, true, true},
      {"rgb8-split-idat", RGB, 8, false, false, false, true},
      {"ga8-split-idat-adam7", GA, 8, true, false, false, true},
      {"grey1-1x1", G, 1, false, false, false, false, 1, 1},
      {"rgba8-1x40", RGBA, 8, true, false, false, false, 1, 40},
      {"pal1-wide", P, 1, false, false, false, false, 700, 3},
      {"grey8-1024-flat", G, 8, false, false, false, false, 1024, 1024, true},
      {"rgba8-3000-flat-over-limit", RGBA, 8, false, false, false, false, 3000, 3000, true},
  };
  for (const PngKind& k : special) put("png_decode", std::string(k.name) + ".png", writePng(k));

  // Our own encoder's output.
  auto image = mirvane::makeImage(9, 5, true);
  // The cast keeps the low byte, so the values wrap: i = 7 gives 259, stored as 3.
  for (int64_t i = 0; i < image->pixels.size; ++i) {
    image->pixels.begin()[i] = static_cast<uint8_t>(i * 37);
  }
  auto file = mirvane::encodePng(*image);
  put("png_decode", "ours.png",
      std::string_view(reinterpret_cast<const char*>(file->begin()),
                       static_cast<size_t>(file->size)));
}

// ---- Pixels for the round trip: two bytes of width, then RGBA ----

void roundTripSeeds() {
  struct Case {
    const char* name;
    // One less than the width in the name: 6 for random-7x3, 255 for wide-256x2. Thus even 0
    // stands for a usable width.
    uint16_t width;
    int pixels;
    int pattern;  // 0 random, 1 gradient, 2 colour under zero alpha
  };
  const Case cases[] = {
      {"one-pixel", 0, 1, 0},          {"random-7x3", 6, 21, 0},    {"gradient-16x16", 15, 256, 1},
      {"hidden-colour-5x4", 4, 20, 2}, {"wide-256x2", 255, 512, 1}, {"partial-row", 9, 13, 0},
  };
  // One generator runs through all the cases, so adding or reordering random ones changes the
  // bytes of those after them.
  Lcg rng{7};
  for (const Case& c : cases) {
    // High byte first, so 255 is written as 00 ff. The braces build the string from two
    // characters, which keeps a zero byte.
    std::string bytes{static_cast<char>(c.width >> 8), static_cast<char>(c.width & 0xff)};
    for (int p = 0; p < c.pixels; ++p) {
      for (int ch = 0; ch < 4; ++ch) {
        // The gradient multiplies the pixel number by 1 to 4 and wraps at a byte: pixel 100 gives
        // 100, 200, 44, 144.
        uint32_t v = c.pattern == 0   ? rng.next()
                     : c.pattern == 1 ? static_cast<uint32_t>(p * (ch + 1))
                                      : (ch == 3 ? 0u : rng.next());
        bytes.push_back(static_cast<char>(v & 0xff));
      }
    }
    put("png_roundtrip", std::string(c.name) + ".rgba", bytes);
  }
}

// ---- Base64 texts ----

void base64Seeds() {
  using namespace std::string_view_literals;
  // Lengths 0 to 6 reach each padding case: none, one and two signs. The sv suffix on the last
  // text keeps its embedded zeros, where a plain literal would end at the first.
  const std::string_view plain[] = {"",     "f",     "fo",     "foo",
                                    "foob", "fooba", "foobar", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv};
  int n = 0;
  for (std::string_view p : plain) {
    put("base64", "valid-" + std::to_string(n++) + ".txt",
        mirvane::base64Encode(reinterpret_cast<const uint8_t*>(p.data()), p.size()));
  }
  // Some of these differ from valid text only slightly. "Zh==" has non-zero bits after its single
  // byte, so a lenient decoder would read the same byte as from "Zg==", and re-encoding would not
  // return the input.
  const std::string_view bad[] = {"Zm9v\n", "Zg",        "Zg=",
                                  "Zh==",   "Zm9v-_8",   "Zm=v",
                                  "====",   "Zm9v YmFy", "data:image/png;base64,Zm9v",
                                  "Zm9vYg", "Zm9vYmE=a", "=Zm9"};
  n = 0;
  for (std::string_view b : bad) put("base64", "invalid-" + std::to_string(n++) + ".txt", b);
}

// ---- Bridge messages, as the page's bridge script posts them ----

void bridgeSeeds() {
  // Base64 symbols need no JSON escaping, so this can be spliced into the message as it is.
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
      "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  // In the raw literals a backslash and n stay two characters, so the file holds a JSON escape,
  // which becomes a newline only once parsed.
  const std::pair<const char*, std::string> messages[] = {
      {"save-png",
       R"({"kind":"invoke","command":"save_png","args":{"path":"/home/user/out/hero_packed.png","base64Data":")" +
           png + R"("}})"},
      {"save-text",
       R"({"kind":"invoke","command":"save_text","args":{"path":"/home/user/out/hero_packed.json","content":"{\n  \"frames\": []\n}"}})"},
      {"save-png-bad-data",
       R"({"kind":"invoke","command":"save_png","args":{"path":"/tmp/a.png","base64Data":"Zm9v\n"}})"},
      {"save-text-number-path",
       R"({"kind":"invoke","command":"save_text","args":{"path":5,"content":"x"}})"},
      {"save-png-no-args", R"({"kind":"invoke","command":"save_png","args":{}})"},
      {"save-png-raw", R"({"kind":"invoke","command":"save_png","raw":true})"},
      {"unknown-command",
       R"({"kind":"invoke","command":"open_file","args":{"path":"/etc/passwd"}})"},
      {"plugin",
       R"({"kind":"invoke","command":"plugin:fs|read_file","args":{"path":"/etc/passwd"}})"},
      {"refused-kind", R"({"kind":"dialog.confirm","message":"Really?"})"},
      {"dialog",
       R"({"kind":"dialog.save","options":{"defaultPath":"hero_packed.png","filters":[{"name":"PNG","extensions":["png"]}]}})"},
      {"dialog-empty", R"({"kind":"dialog.save","options":{}})"},
      {"dialog-odd",
       R"({"kind":"dialog.save","options":{"defaultPath":7,"filters":[1,{"name":null,"extensions":["",3,"json"]}]}})"},
      {"dialog-open", R"({"kind":"dialog.open","options":{"multiple":true}})"},
      {"not-object", R"(["invoke"])"},
  };
  for (const auto& [name, text] : messages) put("bridge", std::string(name) + ".json", text);

  // Messages that once ended the process. The deep ones are nested further than the 100,000
  // levels that overflowed the application's stack, so that they overflow any stack here too.
  constexpr size_t kDeep = 1000000;
  // The brackets balance, so the deep messages are well-formed JSON of about two million bytes
  // each, and only their depth is unusual.
  const std::pair<const char*, std::string> stoppers[] = {
      {"raw-number", R"({"kind":"invoke","command":"","raw":1})"},
      {"raw-null", R"({"kind":"invoke","command":"","raw":null})"},
      {"raw-text", R"({"kind":"invoke","command":"","raw":"yes"})"},
      {"dialog-deep-options", R"({"kind":"dialog.save","options":)" + std::string(kDeep, '[') +
                                  std::string(kDeep, ']') + "}"},
      {"invoke-deep-args", R"({"kind":"invoke","command":"save_text","args":)" +
                               std::string(kDeep, '[') + std::string(kDeep, ']') + "}"},
  };
  for (const auto& [name, text] : stoppers)
    put("regressions/bridge", std::string(name) + ".json", text);
}

void commandSeeds() {
  // The command target splits at the first newline only, so the line break inside the raw-bytes
  // payload stays in it. That payload is not JSON, and the target therefore passes it on as raw
  // bytes.
  const std::pair<const char*, std::string> calls[] = {
      {"save-png", "save_png\n{\"path\":\"/out/a.png\",\"base64Data\":\"iVBORw0KGgo=\"}"},
      {"save-text", "save_text\n{\"path\":\"/out/a.json\",\"content\":\"{}\\n\"}"},
      {"save-png-invalid", "save_png\n{\"path\":\"/out/a.png\",\"base64Data\":\"iVBOR w0K\"}"},
      {"save-text-missing", "save_text\n{\"path\":\"/out/a.json\"}"},
      {"save-text-types", "save_text\n{\"path\":[],\"content\":false}"},
      {"raw-bytes", "save_png\n\x89PNG\r\n"},
      {"unknown", "delete_file\n{\"path\":\"/out/a.png\"}"},
  };
  for (const auto& [name, text] : calls) put("commands", std::string(name) + ".txt", text);
}

// ---- Field texts, image size, flags, region and alpha bits ----

void gridSeeds() {
  struct Case {
    const char* name;
    const char* fields;
    // The target adds 1 to w and h after reducing them modulo 128, so 127 and 95 give 128 by 96.
    // Flag bit 0 selects Count mode and bit 1 skips empty cells. Each half of region, less 4, is a
    // corner coordinate: 0x35 gives x = 1, y = -1.
    uint8_t w, h, flags, region;
    const char* bits;
  };
  // The eight lines are cell width and height, columns, rows, the two offsets and the two
  // spacings. Each needs its newline, even an empty one, or the target returns early.
  const Case cases[] = {
      {"default", "32\n32\n8\n8\n0\n0\n0\n0\n", 127, 95, 0, 0x35, "\x0f\xf0\x01\x81"},
      {"count-skip-empty", "1\n1\n4\n3\n0\n0\n0\n0\n", 63, 31, 3, 0x12, "\x01"},
      {"offset-spacing", "7\n5\n1\n1\n3\n2\n2\n1\n", 50, 40, 2, 0x77, "\xaa\x55"},
      {"texts", " 4.7 \n1e1\n-2\n\n0x10\n.5e1\n1e400\nabc\n", 31, 31, 1, 0xff, "\xff"},
      {"huge-counts", "1\n1\n2147483647\n99999999999\n0\n0\n0\n0\n", 127, 127, 1, 0, "\x10"},
      {"offset-past-edge", "8\n8\n8\n8\n500\n0\n0\n0\n", 99, 9, 0, 1, "\x01\x02"},
      {"one-pixel", "1\n1\n1\n1\n0\n0\n0\n0\n", 0, 0, 2, 0, ""},
  };
  for (const Case& c : cases) {
    std::string bytes = c.fields;
    // Built from a character list so that zero bytes, such as flags of 0, are kept. Appending them
    // as a C string would stop at the first zero.
    bytes += std::string{static_cast<char>(c.w), static_cast<char>(c.h), static_cast<char>(c.flags),
                         static_cast<char>(c.region)};
    bytes += c.bits;
    put("grid", std::string(c.name) + ".txt", bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong usage returns 2, while a seed that cannot be made or written exits with 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  gOut = argv[1];
  pngSeeds();
  roundTripSeeds();
  base64Seeds();
  bridgeSeeds();
  commandSeeds();
  gridSeeds();
  return 0;
}
