#pragma once
// PNG files written by libpng, an encoder independent of ours: the PNG tests' fixtures and the
// fuzz seeds. Header-only, for test programs that link libpng.

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <functional>
#include <vector>

namespace mirvane::test {

// One image as libpng takes it: each row already in the PNG layout (low depths most significant
// bit first, 16-bit samples big-endian).
struct LibpngImage {
  uint32_t width = 1;
  uint32_t height = 1;
  int colorType = PNG_COLOR_TYPE_RGBA;
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<const uint8_t*> rows;         // `height` rows
  std::vector<png_color> palette;           // PLTE, when not empty
  std::vector<uint8_t> paletteAlpha;        // tRNS of a palette image, when not empty
  const png_color_16* trnsColor = nullptr;  // tRNS of a grey or RGB image
  size_t idatSize = 0;                      // largest image data chunk; 0 keeps libpng's
  int filters = -1;                         // PNG_FILTER_* mask; -1 keeps libpng's
  std::function<void(png_structp, png_infop)> beforeInfo;  // adds chunks of its own
};

inline int channelsOf(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    default:
      return 4;
  }
}

namespace libpng_detail {

inline void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

inline void flushNothing(png_structp) {}

}  // namespace libpng_detail

// The file, or an empty buffer when libpng refused the image.
inline std::vector<uint8_t> writeWithLibpng(const LibpngImage& image) {
  // Everything with a destructor exists before setjmp, so that libpng's longjmp skips none.
  std::vector<uint8_t> out;
  std::vector<png_bytep> rows;
  for (const uint8_t* row : image.rows) rows.push_back(const_cast<png_bytep>(row));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, libpng_detail::appendBytes, libpng_detail::flushNothing);
  if (image.idatSize > 0) png_set_compression_buffer_size(png, image.idatSize);
  png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colorType,
               image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (image.filters >= 0) png_set_filter(png, 0, image.filters);
  if (!image.palette.empty()) {
    png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
  }
  if (!image.paletteAlpha.empty()) {
    png_set_tRNS(png, info, image.paletteAlpha.data(), static_cast<int>(image.paletteAlpha.size()),
                 nullptr);
  }
  if (image.trnsColor) png_set_tRNS(png, info, nullptr, 0, image.trnsColor);
  if (image.beforeInfo) image.beforeInfo(png, info);
  png_write_info(png, info);
  if (image.interlaced) png_set_interlace_handling(png);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace mirvane::test
