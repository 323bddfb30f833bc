#include "base64_decode.h"

#include <array>
#include <cstddef>

namespace mirvane::host {
namespace {

constexpr std::uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  t.fill(kInvalid);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return t;
}
constexpr auto kTable = make_table();

// The symbol's six bits already shifted to their place in a group of four; an invalid symbol
// sets bit 31 instead, so one OR of four lookups decodes a group and flags any invalid symbol.
constexpr std::uint32_t kBad = 0x80000000u;
constexpr std::array<std::uint32_t, 256> make_shifted(int shift) {
  std::array<std::uint32_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    t[c] = kTable[c] == kInvalid ? kBad : std::uint32_t{kTable[c]} << shift;
  }
  return t;
}
constexpr auto kShift18 = make_shifted(18);
constexpr auto kShift12 = make_shifted(12);
constexpr auto kShift6 = make_shifted(6);
constexpr auto kShift0 = make_shifted(0);

std::uint8_t value_of(char c) {
  return kTable[static_cast<unsigned char>(c)];
}

std::string invalid_symbol(char c, std::size_t offset) {
  return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
         std::to_string(offset) + ".";
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  using R = Result<std::vector<std::uint8_t>>;
  const std::size_t len = text.size();
  const std::size_t rem = len % 4;

  // A lone trailing byte that cannot belong to the encoding (a newline, say) is reported as
  // itself, ahead of anything earlier: it is the likeliest mistake.
  if (rem == 1 && text[len - 1] != kPad && value_of(text[len - 1]) == kInvalid) {
    return R::failure(invalid_symbol(text[len - 1], len - 1));
  }

  // Every group but the last is decoded plainly; "=" there is an invalid symbol.
  const std::size_t body_len = rem == 0 ? (len >= 4 ? len - 4 : 0) : len - rem;
  std::vector<std::uint8_t> out(
      static_cast<std::size_t>(static_cast<std::uint64_t>(body_len) / 4 * 3 + 3));
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* o = out.data();
  for (std::size_t i = 0; i < body_len; i += 4, o += 3) {
    const std::uint32_t group =
        kShift18[in[i]] | kShift12[in[i + 1]] | kShift6[in[i + 2]] | kShift0[in[i + 3]];
    if (group & kBad) {
      for (std::size_t k = 0;; ++k) {
        if (value_of(text[i + k]) == kInvalid)
          return R::failure(invalid_symbol(text[i + k], i + k));
      }
    }
    o[0] = static_cast<std::uint8_t>(group >> 16);
    o[1] = static_cast<std::uint8_t>(group >> 8);
    o[2] = static_cast<std::uint8_t>(group);
  }

  // The last group: up to four bytes that may end in canonical padding.
  std::array<std::uint8_t, 4> symbols{};
  std::size_t count = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  char last_symbol = 0;
  for (std::size_t i = body_len; i < len; ++i) {
    const char c = text[i];
    const std::size_t in_group = i - body_len;
    if (c == kPad) {
      if (in_group < 2) return R::failure(invalid_symbol(c, i));
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    if (pads > 0) return R::failure(invalid_symbol(kPad, first_pad));
    const std::uint8_t v = value_of(c);
    if (v == kInvalid) return R::failure(invalid_symbol(c, i));
    symbols[count++] = v;
    last_symbol = c;
  }
  if (len > 0 && count < 2) {
    return R::failure("Invalid input length: " + std::to_string(body_len + count));
  }
  if ((count + pads) % 4 != 0) return R::failure("Invalid padding");

  const std::uint32_t bits = (std::uint32_t{symbols[0]} << 18) | (std::uint32_t{symbols[1]} << 12) |
                             (std::uint32_t{symbols[2]} << 6) | std::uint32_t{symbols[3]};
  const std::size_t bytes = count * 6 / 8;
  if (count > 0) {
    // Bits of the last symbol that fall beyond the decoded bytes must be zero.
    const std::uint32_t unused_mask = 0xffffffu >> (bytes * 8);
    if ((bits & unused_mask) != 0) {
      return R::failure("Invalid last symbol " +
                        std::to_string(static_cast<unsigned char>(last_symbol)) + ", offset " +
                        std::to_string(body_len + count - 1) + ".");
    }
  }
  for (std::size_t k = 0; k < bytes; ++k) {
    o[k] = static_cast<std::uint8_t>(bits >> (16 - 8 * k));
  }
  out.resize(static_cast<std::size_t>(o - out.data()) + bytes);
  return R::success(std::move(out));
}

}  // namespace mirvane::host
