#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../src/png/chunks.h"
#include "libpng_writer.h"

namespace mirvane {
namespace {

using Bytes = std::vector<uint8_t>;
using png_detail::Chunk;
using png_detail::ChunkCursor;
using png_detail::ChunkRead;
using png_detail::readChunk;

// A file that libpng writes: IHDR, a text chunk, image data in chunks of 100 bytes, IEND.
Bytes libpngFile() {
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> px(40 * 30 * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7919 >> 3);
    return px;
  }();
  test::LibpngImage image;
  image.width = 40;
  image.height = 30;
  for (uint32_t y = 0; y < image.height; ++y) image.rows.push_back(&pixels[y * 40 * 4]);
  image.idatSize = 100;
  image.beforeInfo = [](png_structp png, png_infop info) {
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>("chunks");
    png_set_text(png, info, &text, 1);
  };
  return test::writeWithLibpng(image);
}

std::string typeOf(const Chunk& c) {
  return std::string(reinterpret_cast<const char*>(c.type), 4);
}

TEST(PngChunks, CursorWalksWhatLibpngWrote) {
  const Bytes file = libpngFile();
  ASSERT_FALSE(file.empty());
  ChunkCursor cursor{file.data(), file.size()};
  Chunk c;
  std::vector<std::string> types;
  while (readChunk(cursor, &c) == ChunkRead::kWhole) {
    types.push_back(typeOf(c));
    EXPECT_TRUE(c.crcOk()) << typeOf(c);
    EXPECT_EQ(c.critical(), typeOf(c) != "tEXt");
  }
  ASSERT_GE(types.size(), 5u);
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types[1], "tEXt");
  EXPECT_EQ(types.back(), "IEND");
  for (size_t k = 2; k + 1 < types.size(); ++k) EXPECT_EQ(types[k], "IDAT");
  EXPECT_EQ(cursor.next, file.size());  // the walk ended exactly at the end
  EXPECT_EQ(readChunk(cursor, &c), ChunkRead::kEnd);
}

TEST(PngChunks, CutFilesBadLengthsAndDamageAreReported) {
  const Bytes file = libpngFile();
  ASSERT_FALSE(file.empty());
  // Cut anywhere: the chunks before the cut read whole, then the one across it is cut (its
  // length and type there, even with nothing after them) or there is no header at all; nothing
  // past the cut is read.
  for (size_t size = 8; size < file.size(); ++size) {
    SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
    const Bytes cut(file.begin(), file.begin() + static_cast<long>(size));
    ChunkCursor cursor{cut.data(), cut.size()};
    Chunk c;
    ChunkRead read;
    while ((read = readChunk(cursor, &c)) == ChunkRead::kWhole) EXPECT_LE(c.end(), size);
    if (cursor.next + 8 <= size) {
      EXPECT_EQ(read, ChunkRead::kCut);
      EXPECT_EQ(c.at, cursor.next);
      EXPECT_GT(c.end(), size);
    } else {
      EXPECT_EQ(read, ChunkRead::kEnd);
    }
  }
  // A length beyond 2^31 - 1 stops the walk there.
  Bytes bad = file;
  bad[8 + 25] = 0x80;  // the length of the chunk after IHDR
  ChunkCursor cursor{bad.data(), bad.size()};
  Chunk c;
  EXPECT_EQ(readChunk(cursor, &c), ChunkRead::kWhole);
  EXPECT_EQ(readChunk(cursor, &c), ChunkRead::kBadLength);
  EXPECT_EQ(cursor.next, 8u + 25u);
  // One changed byte of data fails that chunk's checksum only.
  Bytes damaged = file;
  damaged[8 + 8 + 3] ^= 1;  // inside IHDR's data
  ChunkCursor walk{damaged.data(), damaged.size()};
  ASSERT_EQ(readChunk(walk, &c), ChunkRead::kWhole);
  EXPECT_FALSE(c.crcOk());
  ASSERT_EQ(readChunk(walk, &c), ChunkRead::kWhole);
  EXPECT_TRUE(c.crcOk());
}

TEST(PngChunks, WrittenChunksReadBack) {
  // A chunk written with our header and CRC reads back whole, and its CRC is zlib's over type
  // and data.
  Bytes file(png_detail::kSignature, png_detail::kSignature + 8);
  file.resize(8 + 12 + 5);
  png_detail::writeChunkHeader(&file[8], 5, "abCd");
  for (uint8_t k = 0; k < 5; ++k) file[16 + k] = k;
  png_detail::writeChunkCrc(&file[8], 5);
  EXPECT_EQ(png_detail::readBe32(&file[21]), static_cast<uint32_t>(::crc32(0, &file[12], 9)));
  ChunkCursor cursor{file.data(), file.size()};
  Chunk c;
  ASSERT_EQ(readChunk(cursor, &c), ChunkRead::kWhole);
  EXPECT_TRUE(c.is("abCd"));
  EXPECT_FALSE(c.critical());
  EXPECT_EQ(c.length, 5u);
  EXPECT_EQ(c.data(), &file[16]);
  EXPECT_TRUE(c.crcOk());
}

}  // namespace
}  // namespace mirvane
