#pragma once
// The PNG file's frame: the signature, big-endian words and the chunks (a 4-byte length, a
// 4-byte type, the data and a CRC over type and data), read with one cursor and written in place.

#include <cstddef>
#include <cstdint>

namespace mirvane::png_detail {

inline constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
inline constexpr int64_t kPngMaxSide = 0x7fffffff;  // the format's own limit on width and height

inline uint32_t readBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline void writeBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// One chunk's header in the file. type points into the file: the data follows it, then the CRC.
struct Chunk {
  uint64_t at = 0;  // where its length field starts
  uint32_t length = 0;
  const uint8_t* type = nullptr;

  const uint8_t* data() const { return type + 4; }
  uint64_t end() const { return at + 12 + uint64_t{length}; }
  bool is(const char (&name)[5]) const;
  bool critical() const { return (type[0] & 0x20) == 0; }
  // The stored CRC matches type and data; only for a chunk that is whole in the file.
  bool crcOk() const;
};

// Walks the chunks of a file from the one after the signature (or from `next`).
struct ChunkCursor {
  const uint8_t* file = nullptr;
  size_t size = 0;
  uint64_t next = sizeof kSignature;
};

enum class ChunkRead {
  kWhole,      // the chunk and its CRC are in the file; the cursor moved past it
  kEnd,        // fewer than 8 bytes left: no chunk header
  kBadLength,  // a length beyond 2^31 - 1, which the format forbids
  kCut,        // the length and type are there but the chunk runs past the file's end
};

// Reads the chunk at the cursor into *chunk (header fields set for kWhole and kCut).
ChunkRead readChunk(ChunkCursor& cursor, Chunk* chunk);

// Writes a chunk's length and type at p; its data follows at p + 8.
void writeChunkHeader(uint8_t* p, uint32_t length, const char (&type)[5]);

// Writes the CRC behind the chunk at p, from its type and `length` bytes of data.
void writeChunkCrc(uint8_t* p, uint32_t length);

}  // namespace mirvane::png_detail
