#pragma once
// The block structure of a raw deflate stream, read without inflating it.

#include <cstdint>
#include <optional>

namespace mirvane::png_detail {

// Bit positions from the stream's first byte, counted from each byte's lowest bit up.
struct FinalBlock {
  int64_t start = 0;  // the final block's header
  int64_t end = 0;    // just past its end-of-block code (or its stored bytes)
};

// Where the final block of the stream in data[0, size) starts and the stream ends. Reads the
// codes only, several times faster than inflating; empty when the stream is malformed or runs
// past size bytes.
std::optional<FinalBlock> findFinalBlock(const uint8_t* data, int64_t size);

}  // namespace mirvane::png_detail
