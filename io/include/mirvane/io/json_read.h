#pragma once
// Reading JSON text from the page without copying it: the values of a document are listed in
// document order as views into the text, strings keep their escapes until asked for. Nothing
// recurses and nothing throws, so no message, however deep or odd, can end the process.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirvane/result.h"

namespace mirvane::host {

// Arrays and objects nested deeper than this are refused.
inline constexpr size_t kMaxJsonDepth = 64;

// The longest text parseJson takes: a value's place in the text must fit its 32-bit indices.
inline constexpr uint64_t kMaxJsonBytes = uint64_t{0xffffffffu} - 1;

enum class JsonKind : uint8_t { Null, Boolean, Number, String, Array, Object };

// One value of a document. Object members follow their object as key, value, key, value...
struct JsonValue {
  JsonKind kind = JsonKind::Null;
  bool escaped = false;   // a string whose text holds backslash escapes
  uint32_t end = 0;       // index one past this value and everything inside it
  std::string_view text;  // a scalar's source text (a string's without its quotes); an array or
                          // object's opening bracket
};

// A parsed document. It refers to the text it was parsed from, which must outlive it.
struct JsonDoc {
  std::vector<JsonValue> values;  // values[0] is the root
};

// Strict RFC 8259 JSON: one value with optional white space around it, UTF-8 checked, no lone
// surrogates in escapes, at most kMaxJsonDepth levels of nesting. The error says where it broke.
Result<JsonDoc> parseJson(std::string_view text);

// The value of member `key` of the object at `index` (compared after unescaping); the last one
// when the key repeats, as a browser's JSON.parse keeps. Nothing when absent or not an object.
std::optional<size_t> jsonMember(const JsonDoc& doc, size_t index, std::string_view key);

// The indices of the elements of the array at `index` (empty for anything else).
std::vector<size_t> jsonElements(const JsonDoc& doc, size_t index);

// The text a string value stands for: its source text when it holds no escapes (no copy), else
// the unescaped text, kept in `storage`. Only for JsonKind::String.
std::string_view jsonString(const JsonValue& value, std::string& storage);

// True for the literal `true`.
bool jsonTrue(const JsonValue& value);

// True when `text` is well-formed UTF-8 (RFC 3629), the only text JSON carries.
bool isUtf8(std::string_view text);

// Appends `codePoint` (at most 0x10FFFF) as UTF-8. A lone surrogate's value becomes its own three
// bytes, which isUtf8 refuses: the text is then known not to be UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace mirvane::host
