#include "mirvane/fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace mirvane {
namespace {

TEST(ReadNumberFieldTest, TextToInteger) {
  struct Case {
    const char* text;
    int64_t minimum;
    int64_t expected;
  };
  const Case cases[] = {
      {"12.9", 0, 12},
      {"", 1, 1},
      {"-3", 0, 0},
      {"0", 1, 1},
      {"-0.5", -5, -1},
      {"-2.0", -5, -2},
      {"-2.000001", -5, -3},
      {"7", 0, 7},
      {"+7", 0, 7},
      {"  42 ", 0, 42},
      {"\t8\n", 0, 8},
      {".5", 0, 0},
      {"5.", 0, 5},
      {"1e3", 0, 1000},
      {"1E+3", 0, 1000},
      {"2.5e1", 0, 25},
      {"12345e-2", 0, 123},
      {"-1e-9", -5, -1},
      {"0e999999999999999", 0, 0},
      {"00000000000000000000000000012", 0, 12},
      // Exact decimal floor: no rounding through a binary fraction first.
      {"2147483646.99999999999999999999", 0, 2147483646},
      {"2147483647", 0, kFieldMax},
      {"2147483648", 0, kFieldMax},
      {"1e400", 0, kFieldMax},
      {"99999999999999999999999999999999", 1, kFieldMax},
      {"-1e400", 1, 1},
      {"5", kFieldMax + 10, kFieldMax},
      // The lowest minimum is -kFieldMax, however far below it the caller's is.
      {"-5", INT64_MIN, -5},
      {"-6e12", INT64_MIN, -kFieldMax},
      {"-2147483647", -kFieldMax - 1, -kFieldMax},
      {"-2147483646", INT64_MIN, -2147483646},
      // Not a number: 0, then the minimum.
      {"abc", 0, 0},
      {"12abc", 1, 1},
      {"1e", 0, 0},
      {"e5", 0, 0},
      {".", 0, 0},
      {"-", 0, 0},
      {"1.2.3", 0, 0},
      {"0x10", 0, 0},
      {"Infinity", 0, 0},
      {"1 2", 0, 0},
      {"--1", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\" minimum " + std::to_string(c.minimum));
    EXPECT_EQ(readNumberField(c.text, c.minimum), c.expected);
  }
}

TEST(ReadNumberFieldTest, DefaultMinimumIsZero) {
  EXPECT_EQ(readNumberField("-9"), 0);
}

// The syntax the field rule reads, without the white space it forgives: what the command line
// takes as a number. Every text it accepts reads the same with white space around it.
TEST(ReadNumberFieldTest, DecimalSyntax) {
  const std::pair<const char*, bool> cases[] = {
      {"0", true},   {"12", true},   {"+7", true},     {"-3", true},    {"12.9", true},
      {".5", true},  {"5.", true},   {"1e3", true},    {"1E+3", true},  {"2.5e-1", true},
      {"", false},   {"+", false},   {".", false},     {"-.", false},   {"e3", false},
      {"1e", false}, {"1e+", false}, {"1.2.3", false}, {"0x10", false}, {" 1", false},
      {"1 ", false}, {"1,5", false}, {"abc", false},   {"--1", false},  {"1e3.5", false},
  };
  for (const auto& [text, decimal] : cases) {
    EXPECT_EQ(isDecimal(text), decimal) << '"' << text << '"';
    if (decimal) {
      EXPECT_EQ(readNumberField(std::string(" ") + text + "\t", -5), readNumberField(text, -5))
          << text;
    }
  }
}

// The command line's and configuration file's numbers: what the field reads, white space at
// either end and all, and nothing for text that holds no number.
TEST(ReadNumberFieldTest, NumberTextIsTheFieldRuleOrNothing) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {" 5 ", 5},  {"  7 ", 7}, {"\t12.9\n", 12}, {"0", 1},      {"", {}},       {"   ", {}},
      {"1 2", {}}, {"abc", {}}, {" 5x", {}},      {"\v-3\f", 1}, {"1e3 ", 1000}, {"+.5", 1},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(readNumberText(text, 1), expected) << '"' << text << '"';
    if (expected) {
      EXPECT_EQ(*expected, readNumberField(text, 1)) << text;
    }
  }
}

TEST(BaseNameTest, DropsOnlyTheLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"hero.png", "hero"}, {"walk.cycle.png", "walk.cycle"},
      {"noext", "noext"},   {"sheet.", "sheet."},
      {".png", "sprites"},  {"", "sprites"},
      {"a..b", "a."},       {"..", ".."},
      {"x.y.", "x.y."},     {"ßprite.gif", "ßprite"},
  };
  for (auto [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(baseName(name), expected);
  }
}

}  // namespace
}  // namespace mirvane
