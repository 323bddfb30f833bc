#pragma once
// 128-bit vectors through the compiler's vector extensions (GCC and Clang): they compile to
// SSE2 on x86-64 and to simd128 on wasm32, with no per-target code. Loads and stores go
// through memcpy, so no pointer needs any alignment.

#include <cstdint>
#include <cstring>

namespace mirvane::simd {

using u8x16 = uint8_t __attribute__((vector_size(16)));
using u32x4 = uint32_t __attribute__((vector_size(16)));
using i16x8 = int16_t __attribute__((vector_size(16)));
using u8x8 = uint8_t __attribute__((vector_size(8)));

inline u8x16 load16(const uint8_t* p) {
  u8x16 v;
  std::memcpy(&v, p, 16);
  return v;
}

inline void store16(uint8_t* p, u8x16 v) {
  std::memcpy(p, &v, 16);
}

// Four bytes (one RGBA pixel) widened to the low four 16-bit lanes; the high lanes are zero.
inline i16x8 loadPixel16(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  const u32x4 w = {word, 0, 0, 0};
  const u8x16 bytes = reinterpret_cast<u8x16>(w);
  const u8x16 zero = {};
  // Bytes interleaved with zeros are the 16-bit lanes (both targets are little-endian).
  return reinterpret_cast<i16x8>(
      __builtin_shufflevector(bytes, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
}

// The low four 16-bit lanes, each taken modulo 256, stored as one pixel.
inline void storePixel16(uint8_t* p, i16x8 v) {
  const u8x8 narrow = __builtin_convertvector(v, u8x8);
  std::memcpy(p, &narrow, 4);
}

inline i16x8 abs16(i16x8 v) {
  const i16x8 sign = v >> 15;
  return (v ^ sign) - sign;
}

// Lanes moved up by whole 32-bit lanes (pixels), zeros shifted in.
inline u8x16 shiftPixels1(u8x16 v) {
  const u32x4 w = reinterpret_cast<u32x4>(v);
  const u32x4 z = {0, 0, 0, 0};
  return reinterpret_cast<u8x16>(__builtin_shufflevector(z, w, 0, 4, 5, 6));
}

inline u8x16 shiftPixels2(u8x16 v) {
  const u32x4 w = reinterpret_cast<u32x4>(v);
  const u32x4 z = {0, 0, 0, 0};
  return reinterpret_cast<u8x16>(__builtin_shufflevector(z, w, 0, 1, 4, 5));
}

// The last pixel copied into every lane.
inline u8x16 broadcastLastPixel(u8x16 v) {
  const u32x4 w = reinterpret_cast<u32x4>(v);
  return reinterpret_cast<u8x16>(__builtin_shufflevector(w, w, 3, 3, 3, 3));
}

}  // namespace mirvane::simd
