/*
 * Checks the JSON reader against nlohmann::json and against fixed tables. Random documents are
 * written by the reference, read by parseJson() and rebuilt with toReference() for comparison;
 * damaged copies then test that both readers accept and refuse the same texts. The remaining tests
 * pin exact messages and offsets, the depth limit, and which strings are views into the source
 * text.
 */
#include "mirvane/io/json_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace mirvane::host {
namespace {

using nlohmann::json;

// Rebuilds the value at `index` as a DOM of the reference reader, to compare whole documents.
json toReference(const JsonDoc& doc, size_t index) {
  const JsonValue& v = doc.values[index];
  std::string storage;
  switch (v.kind) {
    case JsonKind::Null:
      return nullptr;
    case JsonKind::Boolean:
      return jsonTrue(v);
    case JsonKind::Number:
      // The reference converts the number's text itself, so a difference can only come from where
      // the reader cut the number, not from how it was converted.
      return json::parse(v.text);
    case JsonKind::String:
      return std::string(jsonString(v, storage));
    case JsonKind::Array: {
      json out = json::array();
      for (size_t e : jsonElements(doc, index)) out.push_back(toReference(doc, e));
      return out;
    }
    case JsonKind::Object: {
      json out = json::object();
      // Walks the name and value pairs directly through the end indices. Assigning by name lets a
      // later duplicate replace an earlier one, the same rule jsonMember() follows.
      for (size_t k = index + 1; k < v.end; k = doc.values[k + 1].end) {
        out[std::string(jsonString(doc.values[k], storage))] = toReference(doc, k + 1);
      }
      return out;
    }
  }
  return nullptr;
}

// A random document of bounded depth, with strings that need every kind of escape.
json randomValue(std::mt19937& rng, int depth) {
  // Each piece is complete, valid UTF-8, so any joining of them is valid too and the reference can
  // write it. Names are built from the same pieces and may be empty or repeat.
  const std::string pieces[] = {"a",
                                "\"",
                                "\\",
                                "/",
                                "\n",
                                "\t",
                                "\x01",
                                "\x1f",
                                "\xc3\xa9",
                                "\xe2\x9c\x93",
                                "\xf0\x9f\x98\x80",
                                "base64+/=",
                                " "};
  auto text = [&] {
    std::string s;
    for (int n = static_cast<int>(rng() % 6); n > 0; --n) s += pieces[rng() % std::size(pieces)];
    return s;
  };
  // At depth 0 only the five scalar cases can be drawn, which ends the recursion.
  switch (rng() % (depth > 0 ? 7 : 5)) {
    case 0:
      return nullptr;
    case 1:
      return rng() % 2 == 0;
    case 2:
      return static_cast<int>(rng() % 2001) - 1000;
    case 3:
      // Sixty-fourths are exact in binary, for example 99999 / 64 - 500 = 1062.484375, so
      // comparing for equality after the round trip is sound.
      return static_cast<double>(rng() % 100000) / 64.0 - 500.0;
    case 4:
      return text();
    case 5: {
      json a = json::array();
      for (int n = static_cast<int>(rng() % 4); n > 0; --n)
        a.push_back(randomValue(rng, depth - 1));
      return a;
    }
    default: {
      json o = json::object();
      for (int n = static_cast<int>(rng() % 4); n > 0; --n) o[text()] = randomValue(rng, depth - 1);
      return o;
    }
  }
}

TEST(JsonRead, ReadsWhatAReferenceWriterWritesAndAgreesWithItsReaderOnDamagedText) {
  // A fixed seed, so a failing round comes up again on the next run.
  std::mt19937 rng(11);
  // Six successive rounds cover every mix of layout and escaping: round 0 is indented and escaped,
  // 1 compact and raw, 2 compact and escaped, 3 indented and raw.
  for (int round = 0; round < 400; ++round) {
    const json value = randomValue(rng, 5);
    // Both plain UTF-8 and \u escapes (with surrogate pairs) for what is not ASCII.
    const std::string text = value.dump(round % 3 == 0 ? 2 : -1, ' ', round % 2 == 0);
    auto doc = parseJson(text);
    ASSERT_TRUE(doc.ok()) << doc.error << "\n" << text;
    EXPECT_EQ(toReference(*doc, 0), value) << text;

    std::string damaged = text;
    // One to three edits: enough to break most texts while some remain valid, so both outcomes are
    // compared.
    for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
      const size_t at = rng() % damaged.size();
      switch (rng() % 3) {
        case 0:
          // Any byte but NUL, where the reference reader stops as if the text ended.
          damaged[at] = static_cast<char>(1 + rng() % 255);
          break;
        case 1:
          damaged.erase(at, 1);
          break;
        default:
          damaged.insert(at, 1, "{}[],:\"\\0e-.tnu"[rng() % 15]);
      }
      // Erasing the only character of a text such as "7" leaves nothing, and the next edit would
      // then take a remainder by zero.
      if (damaged.empty()) damaged = "x";
    }
    // The reference refuses numbers beyond a double's range; like a browser, we read them.
    auto ours = parseJson(damaged);
    // strtod() gives infinity for a number such as 1e999. It needs a terminated string, which a
    // view into the text is not, hence the copy.
    const bool huge = ours && std::any_of(ours->values.begin(), ours->values.end(), [](auto& v) {
                        return v.kind == JsonKind::Number &&
                               !std::isfinite(std::strtod(std::string(v.text).c_str(), nullptr));
                      });
    // Works both ways: accepting broken text fails the test just as refusing valid text does.
    EXPECT_EQ(ours.ok(), json::accept(damaged) || huge) << damaged;
  }
}

TEST(JsonRead, TableOfTextsAndOutcomes) {
  struct Case {
    std::string text;
    std::string expected;  // the reference DOM's dump, or "error: " + text
  };
  const Case cases[] = {
      {" {\"a\" : [1, -0.5e+2, true, false, null, \"x\"]} ",
       R"({"a":[1,-50.0,true,false,null,"x"]})"},
      {R"({"k":1,"k":2})", R"({"k":2})"},  // the last of a repeated key counts
      {R"("\ud83d\ude00\u00e9\/")", "\"\xf0\x9f\x98\x80\xc3\xa9/\""},
      {"", "error: unexpected end of text at offset 0"},
      {"[1,]", "error: unexpected character at offset 3"},
      {"[1 2]", "error: expected ',' or ']' at offset 3"},
      {R"({"a" 1})", "error: expected ':' at offset 5"},
      {"{1:2}", "error: expected a member name at offset 1"},
      {"01", "error: unexpected text after the value at offset 1"},
      {"[1] x", "error: unexpected text after the value at offset 4"},
      {"tru", "error: invalid literal at offset 0"},
      {"-", "error: invalid number at offset 1"},
      {"1.", "error: invalid number at offset 2"},
      {"\"abc", "error: unterminated string at offset 4"},
      {"\"a\x01\"", "error: control character in string at offset 2"},
      {R"("\x")", "error: invalid escape at offset 3"},
      {R"("\u12g4")", "error: invalid escape at offset 3"},
      {R"("\ud800")", "error: lone surrogate at offset 7"},
      {R"("\udc00")", "error: lone surrogate at offset 7"},
      {R"("\ud800\u0041")", "error: lone surrogate at offset 13"},
      {"\"\xff\"", "error: invalid UTF-8 at offset 1"},
      {"\"\xc0\xaf\"", "error: invalid UTF-8 at offset 1"},          // overlong "/"
      {"\"\xed\xa0\x80\"", "error: invalid UTF-8 at offset 1"},      // an encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "error: invalid UTF-8 at offset 1"},  // above U+10FFFF
      {"\"\xe2\x9c\"", "error: invalid UTF-8 at offset 1"},          // cut short
  };
  for (const Case& c : cases) {
    auto doc = parseJson(c.text);
    // Comparing dumps normalises the input: -0.5e+2 comes out as -50.0 and spaces disappear.
    EXPECT_EQ(doc ? toReference(*doc, 0).dump() : "error: " + doc.error, c.expected) << c.text;
  }
}

// The deepest permitted nesting must pass and one level more must fail, with the offset of the
// first bracket beyond the limit.
TEST(JsonRead, NestingIsBoundedWithoutRecursion) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parseJson(nested(kMaxJsonDepth)).ok());
  EXPECT_EQ(parseJson(nested(kMaxJsonDepth + 1)).error,
            "nested too deeply at offset " + std::to_string(kMaxJsonDepth));
  // Far deeper than any stack would allow a recursive reader.
  EXPECT_FALSE(parseJson(std::string(10'000'000, '[')).ok());
  std::string objects;
  for (int i = 0; i < 1'000'000; ++i) objects += R"({"a":)";
  // Only the refusal is checked, not its message, so the limit on length and the limit on depth
  // may each be the one that applies.
  EXPECT_FALSE(parseJson(objects).ok());
}

TEST(JsonRead, PlainStringsAreViewsIntoTheText) {
  // Kept in a named variable because the document's views point into it for the whole test.
  const std::string text = R"({"plain":"QUJD+/==","escaped":"a\nb"})";
  auto doc = parseJson(text);
  ASSERT_TRUE(doc.ok());
  std::string storage;
  const auto plain = jsonString(doc->values[*jsonMember(*doc, 0, "plain")], storage);
  EXPECT_EQ(plain, "QUJD+/==");
  // The address must lie inside text, which proves that nothing was copied; equal contents alone
  // would not.
  EXPECT_TRUE(plain.data() >= text.data() && plain.data() < text.data() + text.size());
  // Here the newline has to be decoded, so the result lives in storage.
  EXPECT_EQ(jsonString(doc->values[*jsonMember(*doc, 0, "escaped")], storage), "a\nb");
  EXPECT_FALSE(jsonMember(*doc, 0, "missing"));
  // The index passed is that of a string value, and a lookup in anything but an object finds
  // nothing.
  EXPECT_FALSE(jsonMember(*doc, *jsonMember(*doc, 0, "plain"), "plain"));  // not an object
}

}  // namespace
}  // namespace mirvane::host
