#pragma once
// zlib's Adler-32 checksum of the image data.

#include <cstddef>
#include <cstdint>

namespace mirvane::png_detail {

// The Adler-32 of n more bytes after `adler` (1 for none), in the fastest form this target has:
// libdeflate's natively, where it picks the CPU's widest vectors at run time; in wasm, where
// libdeflate has only its portable code, the 128-bit form (about 3x faster there).
uint32_t adler32(uint32_t adler, const uint8_t* p, size_t n);

// The 128-bit form on every target (simd128.h), so that it is tested natively too.
uint32_t adler32Vector128(uint32_t adler, const uint8_t* p, size_t n);

// The Adler-32 of two byte runs one after the other, from the sums of each. zlib's
// adler32_combine takes the length as a z_off_t, 32 bits on Windows and wasm32; rows may pass that.
uint32_t adler32Combine(uint32_t first, uint32_t second, int64_t secondLength);

}  // namespace mirvane::png_detail
