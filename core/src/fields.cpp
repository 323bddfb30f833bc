#include "mirvane/fields.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirvane {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Any magnitude at or above this is capped anyway; saturating here keeps every step exact.
constexpr int64_t kSaturate = int64_t{1} << 40;

struct Decimal {
  bool negative = false;
  std::string_view intDigits;
  std::string_view fracDigits;
  int64_t exponent = 0;  // saturated to +-kSaturate
};

// Strict decimal syntax: [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits].
bool parseDecimal(std::string_view s, Decimal& out) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    out.negative = s[i] == '-';
    ++i;
  }
  size_t start = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  out.intDigits = s.substr(start, i - start);
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t fracStart = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    out.fracDigits = s.substr(fracStart, i - fracStart);
  }
  if (out.intDigits.empty() && out.fracDigits.empty()) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      expNegative = s[i] == '-';
      ++i;
    }
    if (i >= s.size() || !isDigit(s[i])) return false;
    int64_t e = 0;
    while (i < s.size() && isDigit(s[i])) {
      e = std::min<int64_t>(e * 10 + (s[i] - '0'), kSaturate);
      ++i;
    }
    out.exponent = expNegative ? -e : e;
  }
  return i == s.size();
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

int64_t readNumberField(std::string_view text, int64_t minimum) {
  text = trimSpace(text);

  Decimal d;
  int64_t value = 0;
  if (parseDecimal(text, d)) {
    // The number is digits * 10^(exponent - fracDigits.size()); its integer part is the first
    // (intDigits.size() + exponent) digits, and the rest decides whether a fraction remains.
    std::string_view digits[2] = {d.intDigits, d.fracDigits};
    const int64_t totalDigits = static_cast<int64_t>(d.intDigits.size() + d.fracDigits.size());
    const int64_t intCount = static_cast<int64_t>(d.intDigits.size()) + d.exponent;
    int64_t magnitude = 0;
    bool fraction = false;
    int64_t pos = 0;
    for (std::string_view part : digits) {
      for (char c : part) {
        if (pos < intCount) {
          magnitude = std::min<int64_t>(magnitude * 10 + (c - '0'), kSaturate);
        } else if (c != '0') {
          fraction = true;
        }
        ++pos;
      }
    }
    // Zeros implied by a positive exponent beyond the written digits.
    for (int64_t k = totalDigits; k < intCount && magnitude != 0 && magnitude < kSaturate; ++k) {
      magnitude = std::min<int64_t>(magnitude * 10, kSaturate);
    }
    value = d.negative ? -(magnitude + (fraction ? 1 : 0)) : magnitude;
  }
  // Below -kFieldMax the saturated magnitude would no longer be exact, so no lower floor is used.
  return std::min(std::max(value, std::clamp(minimum, -kFieldMax, kFieldMax)), kFieldMax);
}

std::optional<int64_t> readNumberText(std::string_view text, int64_t minimum) {
  if (!isDecimal(trimSpace(text))) return std::nullopt;
  return readNumberField(text, minimum);
}

bool isDecimal(std::string_view text) {
  Decimal d;
  return parseDecimal(text, d);
}

std::string baseName(std::string_view fileName) {
  size_t dot = fileName.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < fileName.size()) {
    fileName = fileName.substr(0, dot);
  }
  if (fileName.empty()) return "sprites";
  return std::string(fileName);
}

}  // namespace mirvane
