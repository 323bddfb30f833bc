/*
 * Reads chunks through a cursor that advances only past whole ones, and builds them in place:
 * header, data, then checksum.
 */
#include "chunks.h"

#include <libdeflate.h>

#include <cstring>

namespace mirvane::png_detail {

bool Chunk::is(const char (&name)[5]) const {
  return std::memcmp(type, name, 4) == 0;
}

bool Chunk::crcOk() const {
  return libdeflate_crc32(0, type, size_t{length} + 4) == readBe32(data() + length);
}

ChunkRead readChunk(ChunkCursor& cursor, Chunk* chunk) {
  const uint64_t at = cursor.next;
  if (at + 8 > cursor.size) return ChunkRead::kEnd;
  const uint32_t length = readBe32(cursor.file + at);
  if (length > kPngMaxSide) return ChunkRead::kBadLength;
  *chunk = Chunk{at, length, cursor.file + at + 4};
  // The cursor stays put here, though *chunk is already filled; 13 data bytes at offset 8 need a
  // 33-byte file.
  if (chunk->end() > cursor.size) return ChunkRead::kCut;
  cursor.next = chunk->end();
  return ChunkRead::kWhole;
}

void writeChunkHeader(uint8_t* p, uint32_t length, const char (&type)[5]) {
  writeBe32(p, length);
  std::memcpy(p + 4, type, 4);
}

void writeChunkCrc(uint8_t* p, uint32_t length) {
  // Type and data must already be at p, since the sum is taken from the buffer.
  writeBe32(p + 8 + length, libdeflate_crc32(0, p + 4, size_t{length} + 4));
}

}  // namespace mirvane::png_detail
