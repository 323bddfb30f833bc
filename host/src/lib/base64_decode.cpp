#include "base64_decode.h"

#include <array>
#include <cstddef>

namespace mirvane::host {
namespace {

constexpr uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

constexpr std::array<uint8_t, 256> makeTable() {
  std::array<uint8_t, 256> t{};
  t.fill(kInvalid);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) {
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
  }
  return t;
}
constexpr auto kTable = makeTable();

// The symbol's six bits already shifted to their place in a group of four; an invalid symbol
// sets bit 31 instead, so one OR of four lookups decodes a group and flags any invalid symbol.
constexpr uint32_t kBad = 0x80000000u;
constexpr std::array<uint32_t, 256> makeShifted(int shift) {
  std::array<uint32_t, 256> t{};
  for (size_t c = 0; c < 256; ++c) {
    t[c] = kTable[c] == kInvalid ? kBad : uint32_t{kTable[c]} << shift;
  }
  return t;
}
constexpr auto kShift18 = makeShifted(18);
constexpr auto kShift12 = makeShifted(12);
constexpr auto kShift6 = makeShifted(6);
constexpr auto kShift0 = makeShifted(0);

uint8_t valueOf(char c) {
  return kTable[static_cast<unsigned char>(c)];
}

std::string invalidSymbol(char c, size_t offset) {
  return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
         std::to_string(offset) + ".";
}

}  // namespace

Result<std::vector<uint8_t>> decodeBase64Strict(std::string_view text) {
  using R = Result<std::vector<uint8_t>>;
  const size_t len = text.size();
  const size_t rem = len % 4;

  // A lone trailing byte that cannot belong to the encoding (a newline, say) is reported as
  // itself, ahead of anything earlier: it is the likeliest mistake.
  if (rem == 1 && text[len - 1] != kPad && valueOf(text[len - 1]) == kInvalid) {
    return R::failure(invalidSymbol(text[len - 1], len - 1));
  }

  // Every group but the last is decoded plainly; "=" there is an invalid symbol.
  const size_t bodyLen = rem == 0 ? (len >= 4 ? len - 4 : 0) : len - rem;
  std::vector<uint8_t> out(static_cast<size_t>(static_cast<uint64_t>(bodyLen) / 4 * 3 + 3));
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  uint8_t* o = out.data();
  for (size_t i = 0; i < bodyLen; i += 4, o += 3) {
    const uint32_t group =
        kShift18[in[i]] | kShift12[in[i + 1]] | kShift6[in[i + 2]] | kShift0[in[i + 3]];
    if (group & kBad) {
      for (size_t k = 0;; ++k) {
        if (valueOf(text[i + k]) == kInvalid) return R::failure(invalidSymbol(text[i + k], i + k));
      }
    }
    o[0] = static_cast<uint8_t>(group >> 16);
    o[1] = static_cast<uint8_t>(group >> 8);
    o[2] = static_cast<uint8_t>(group);
  }

  // The last group: up to four bytes that may end in canonical padding.
  std::array<uint8_t, 4> symbols{};
  size_t count = 0;
  size_t pads = 0;
  size_t firstPad = 0;
  char lastSymbol = 0;
  for (size_t i = bodyLen; i < len; ++i) {
    const char c = text[i];
    const size_t inGroup = i - bodyLen;
    if (c == kPad) {
      if (inGroup < 2) return R::failure(invalidSymbol(c, i));
      if (pads == 0) firstPad = i;
      ++pads;
      continue;
    }
    if (pads > 0) return R::failure(invalidSymbol(kPad, firstPad));
    const uint8_t v = valueOf(c);
    if (v == kInvalid) return R::failure(invalidSymbol(c, i));
    symbols[count++] = v;
    lastSymbol = c;
  }
  if (len > 0 && count < 2) {
    return R::failure("Invalid input length: " + std::to_string(bodyLen + count));
  }
  if ((count + pads) % 4 != 0) return R::failure("Invalid padding");

  const uint32_t bits = (uint32_t{symbols[0]} << 18) | (uint32_t{symbols[1]} << 12) |
                        (uint32_t{symbols[2]} << 6) | uint32_t{symbols[3]};
  const size_t bytes = count * 6 / 8;
  if (count > 0) {
    // Bits of the last symbol that fall beyond the decoded bytes must be zero.
    const uint32_t unusedMask = 0xffffffu >> (bytes * 8);
    if ((bits & unusedMask) != 0) {
      return R::failure("Invalid last symbol " +
                        std::to_string(static_cast<unsigned char>(lastSymbol)) + ", offset " +
                        std::to_string(bodyLen + count - 1) + ".");
    }
  }
  for (size_t k = 0; k < bytes; ++k) {
    o[k] = static_cast<uint8_t>(bits >> (16 - 8 * k));
  }
  out.resize(static_cast<size_t>(o - out.data()) + bytes);
  return R::success(std::move(out));
}

}  // namespace mirvane::host
