#pragma once
// The numeric-field rule and the base-name rule: how control texts become model inputs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirvane {

// Every number field is capped at this value after the rule below. With images at most
// kMaxImageSide pixels high, a cell index row * cols + col stays below 2^52, exact as a
// JavaScript number, and all packing arithmetic fits in 64 bits.
inline constexpr int64_t kFieldMax = 2147483647;  // 2^31 - 1

// Text of a number field -> integer: a decimal number (sign, fraction, exponent allowed) is
// floored; empty or non-numeric text counts as 0; the result is at least minimum and at most
// kFieldMax. A minimum below -kFieldMax counts as -kFieldMax, one above kFieldMax as kFieldMax.
// Leading and trailing white space is ignored, as a browser's number parser does.
int64_t readNumberField(std::string_view text, int64_t minimum = 0);

// The field rule for a caller that refuses text holding no number (the command line, a
// configuration file): readNumberField's integer when text, white space at either end aside, is
// a decimal (isDecimal); nothing otherwise.
std::optional<int64_t> readNumberText(std::string_view text, int64_t minimum = 0);

// True when text, white space and all, is a decimal number in the field rule's syntax:
// [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits].
bool isDecimal(std::string_view text);

// The chosen file's name without its folder -> base name: the last extension (a final dot
// followed by at least one non-dot character) goes; nothing left gives "sprites".
std::string baseName(std::string_view fileName);

}  // namespace mirvane
