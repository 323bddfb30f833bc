/*
 * Turns JSON text into a flat list of values in document order, without recursion and without
 * copying strings or numbers. Parser::run() drives the reading: a container is appended when it
 * opens, its descendants follow it, and its end index is filled in when it closes. The lookup
 * functions rely on that layout, stepping from one entry to the next through the end indices.
 * Values hold views into the parsed text, so that text must outlive the document. Escapes are only
 * checked during parsing and are decoded later by jsonString(), which therefore repeats none of
 * the checks.
 */
#include "mirvane/io/json_read.h"

#include <cstring>

namespace mirvane::host {
namespace {

// More values than any message of the page holds; caps the list at a few tens of MB.
constexpr size_t kMaxJsonValues = size_t{1} << 20;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when none of the 8 bytes needs a closer look inside a string: no '"', no '\\', no control
// character and nothing outside ASCII.
bool plainWord(const char* p) {
  uint64_t w;
  // Copied rather than read through a cast pointer, since p may have any alignment.
  std::memcpy(&w, p, sizeof w);
  constexpr uint64_t ones = 0x0101010101010101u;
  constexpr uint64_t highs = 0x8080808080808080u;
  // Subtracting 1 from a zero byte borrows and sets its top bit, while ~v drops bytes whose top
  // bit was set already. A borrow can also mark a byte above a true match, but never without one,
  // so comparing the whole result with zero stays exact.
  auto hasZero = [](uint64_t v) { return (v - ones) & ~v & highs; };
  // In order: bytes from 0x80 up, bytes below 0x20, quotes and backslashes. The XOR turns a byte
  // equal to the sought character into zero. Which byte matched is not needed, so byte order does
  // not matter.
  const uint64_t special = (w & highs) | ((w - ones * 0x20) & ~w & highs) |
                           hasZero(w ^ (ones * '"')) | hasZero(w ^ (ones * '\\'));
  return special == 0;
}

// The length of the UTF-8 sequence `s` begins with, or 0 when it is not one (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF).
size_t utf8Sequence(std::string_view s) {
  if (s.empty()) return 0;
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  size_t len = 0;
  // Only the second byte ever has a narrower range. After E0 it starts at A0, as E0 9F BF would be
  // an overlong U+07FF; after ED it ends at 9F, as ED A0 80 would be U+D800. F0 and F4 likewise
  // hold the result between U+10000 and U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
  }
  return len;
}

// Reads one text once. The bool methods return false after recording an error and leave i_ where
// reading stopped, which becomes the reported offset.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Keeps the open containers in a vector instead of on the call stack, so nesting depth costs no
  // stack. Each pass of the loop either closes the innermost container or reads one entry of it; a
  // lone scalar skips the loop.
  Result<JsonDoc> run() {
    JsonDoc doc;
    std::vector<uint32_t> open;  // indices of the arrays and objects not yet closed
    skipSpace();
    if (!value(doc, open)) return fail();
    while (!open.empty()) {
      skipSpace();
      const uint32_t top = open.back();
      const bool inObject = doc.values[top].kind == JsonKind::Object;
      const char close = inObject ? '}' : ']';
      // A closing bracket is accepted only before a comma is taken. In "[1,]" the comma is
      // consumed first, so value() meets the ']' and fails at offset 3.
      if (at(close)) {
        ++i_;
        // One past the last descendant. For {"a":[1]} the list is object, "a", array, 1: the array
        // at index 2 and the object at index 0 both end at 4.
        doc.values[top].end = static_cast<uint32_t>(doc.values.size());
        open.pop_back();
        continue;
      }
      // Not the first entry: a comma must come first.
      if (doc.values.size() > top + 1u) {
        if (!at(',')) return fail(std::string("expected ',' or '") + close + "'");
        ++i_;
        skipSpace();
      }
      if (inObject) {
        if (!at('"')) return fail("expected a member name");
        // The name becomes an ordinary String entry directly before its value; jsonMember()
        // depends on this pairing.
        if (!string(doc)) return fail();
        skipSpace();
        if (!at(':')) return fail("expected ':'");
        ++i_;
        skipSpace();
      }
      if (!value(doc, open)) return fail();
    }
    skipSpace();
    if (i_ != s_.size()) return fail("unexpected text after the value");
    return Result<JsonDoc>::success(std::move(doc));
  }

 private:
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  void skipSpace() {
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
  }
  bool error(std::string what) {
    // The first message wins, so a caller higher up cannot overwrite the precise cause.
    if (error_.empty()) error_ = std::move(what);
    return false;
  }
  Result<JsonDoc> fail(std::string what = {}) {
    if (!what.empty()) error(std::move(what));
    return Result<JsonDoc>::failure(error_ + " at offset " + std::to_string(i_));
  }

  bool push(JsonDoc& doc, JsonKind kind, size_t start) {
    if (doc.values.size() >= kMaxJsonValues) return error("too many values");
    JsonValue v;
    v.kind = kind;
    // Final for a scalar, which covers just itself; for an array or object it is provisional until
    // run() closes it.
    v.end = static_cast<uint32_t>(doc.values.size() + 1);
    // For a container this is only the opening bracket, not its whole source text.
    v.text = s_.substr(start, i_ - start);
    doc.values.push_back(v);
    return true;
  }

  // One value; an array or object is only opened here and filled by run()'s loop.
  bool value(JsonDoc& doc, std::vector<uint32_t>& open) {
    if (i_ >= s_.size()) return error("unexpected end of text");
    const size_t start = i_;
    switch (s_[i_]) {
      case '[':
      case '{': {
        // Checked before the bracket is consumed, so the offset in the message points at the
        // bracket that went too deep.
        if (open.size() >= kMaxJsonDepth) return error("nested too deeply");
        ++i_;
        if (!push(doc, s_[start] == '[' ? JsonKind::Array : JsonKind::Object, start)) return false;
        open.push_back(static_cast<uint32_t>(doc.values.size() - 1));
        return true;
      }
      case '"':
        return string(doc);
      case 't':
        return literal(doc, "true", JsonKind::Boolean);
      case 'f':
        return literal(doc, "false", JsonKind::Boolean);
      case 'n':
        return literal(doc, "null", JsonKind::Null);
      default:
        if (s_[i_] == '-' || isDigit(s_[i_])) return number(doc);
        return error("unexpected character");
    }
  }

  bool literal(JsonDoc& doc, std::string_view word, JsonKind kind) {
    // substr() shortens at the end of the text, so "tru" simply compares unequal.
    if (s_.substr(i_, word.size()) != word) return error("invalid literal");
    const size_t start = i_;
    i_ += word.size();
    return push(doc, kind, start);
  }

  bool digits() {
    if (i_ >= s_.size() || !isDigit(s_[i_])) return error("invalid number");
    while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    return true;
  }

  bool number(JsonDoc& doc) {
    const size_t start = i_;
    if (at('-')) ++i_;
    // A leading zero stands alone: "01" yields the number 0, and the '1' is then refused by run().
    // The number is kept as text and never converted here, so its size is unlimited.
    if (at('0')) {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (at('.')) {
      ++i_;
      if (!digits()) return false;
    }
    if (at('e') || at('E')) {
      ++i_;
      if (at('+') || at('-')) ++i_;
      if (!digits()) return false;
    }
    return push(doc, JsonKind::Number, start);
  }

  // Four hex digits after "\u".
  bool hex4(unsigned& out) {
    if (s_.size() - i_ < 4) return error("invalid escape");
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hexValue(s_[i_ + k]);
      if (h < 0) return error("invalid escape");
      out = out * 16 + static_cast<unsigned>(h);
    }
    i_ += 4;
    return true;
  }

  bool escape() {
    ++i_;  // the backslash
    if (i_ >= s_.size()) return error("unterminated string");
    const char c = s_[i_++];
    // strchr() also finds the terminating NUL of its list, so a NUL byte after the backslash has
    // to be excluded separately.
    if (std::strchr("\"\\/bfnrt", c) && c != '\0') return true;
    if (c != 'u') return error("invalid escape");
    unsigned unit = 0;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return error("lone surrogate");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low = 0;
      if (s_.substr(i_, 2) != "\\u") return error("lone surrogate");
      i_ += 2;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return error("lone surrogate");
    }
    return true;
  }

  bool utf8() {
    const size_t len = utf8Sequence(s_.substr(i_));
    if (len == 0) return error("invalid UTF-8");
    i_ += len;
    return true;
  }

  bool string(JsonDoc& doc) {
    ++i_;  // the opening quote
    const size_t start = i_;
    bool escaped = false;
    // Skips eight plain bytes at a time while at least eight remain; otherwise it handles one
    // character or escape and tries again.
    for (;;) {
      while (s_.size() - i_ >= 8 && plainWord(s_.data() + i_)) i_ += 8;
      if (i_ >= s_.size()) return error("unterminated string");
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') break;
      if (c == '\\') {
        escaped = true;
        if (!escape()) return false;
      } else if (c < 0x20) {
        return error("control character in string");
      } else if (c >= 0x80) {
        if (!utf8()) return false;
      } else {
        ++i_;
      }
    }
    const size_t end = i_;
    ++i_;  // the closing quote
    if (doc.values.size() >= kMaxJsonValues) return error("too many values");
    JsonValue v;
    v.kind = JsonKind::String;
    v.escaped = escaped;
    v.end = static_cast<uint32_t>(doc.values.size() + 1);
    // The text excludes both quotes, which is why this does not go through push(), whose text runs
    // up to i_.
    v.text = s_.substr(start, end - start);
    doc.values.push_back(v);
    return true;
  }

  std::string_view s_;
  // Never passes s_.size(), so the subtractions s_.size() - i_ cannot wrap around.
  size_t i_ = 0;
  std::string error_;
};

// Needs four valid hex digits at i; hexValue()'s -1 is not checked for.
unsigned hex4At(std::string_view s, size_t i) {
  unsigned v = 0;
  for (size_t k = 0; k < 4; ++k) v = v * 16 + static_cast<unsigned>(hexValue(s[i + k]));
  return v;
}

}  // namespace

// Puts six bits in each continuation byte and the rest in the first: U+00E9 becomes C3 A9.
// Surrogates and values above U+10FFFF are not refused, so keeping them out is up to the caller.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

Result<JsonDoc> parseJson(std::string_view text) {
  if (text.size() > kMaxJsonBytes) {
    return Result<JsonDoc>::failure("text too long");
  }
  return Parser(text).run();
}

std::optional<size_t> jsonMember(const JsonDoc& doc, size_t index, std::string_view key) {
  if (index >= doc.values.size() || doc.values[index].kind != JsonKind::Object) return std::nullopt;
  std::optional<size_t> found;
  std::string storage;
  // k is a name and k + 1 its value; that value's end jumps over everything nested in it to the
  // next name.
  for (size_t k = index + 1; k < doc.values[index].end; k = doc.values[k + 1].end) {
    if (jsonString(doc.values[k], storage) == key) found = k + 1;
  }
  return found;
}

// Lists direct elements only. For [1,[2,3],4] the result is 1, 2, 5, as the inner array's end
// skips its two numbers.
std::vector<size_t> jsonElements(const JsonDoc& doc, size_t index) {
  std::vector<size_t> out;
  if (index >= doc.values.size() || doc.values[index].kind != JsonKind::Array) return out;
  for (size_t k = index + 1; k < doc.values[index].end; k = doc.values[k].end) {
    out.push_back(k);
  }
  return out;
}

// The result points into the parsed text, or into storage when there were escapes; in that case it
// lasts only until storage changes.
std::string_view jsonString(const JsonValue& value, std::string& storage) {
  if (!value.escaped) return value.text;
  // The text was checked when it was parsed: every escape is complete and well formed.
  const std::string_view s = value.text;
  storage.clear();
  storage.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '\\') {
      storage += s[i++];
      continue;
    }
    const char c = s[i + 1];
    i += 2;
    switch (c) {
      case 'b':
        storage += '\b';
        break;
      case 'f':
        storage += '\f';
        break;
      case 'n':
        storage += '\n';
        break;
      case 'r':
        storage += '\r';
        break;
      case 't':
        storage += '\t';
        break;
      case 'u': {
        unsigned cp = hex4At(s, i);
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4At(s, i + 2) - 0xDC00);
          i += 6;
        }
        appendUtf8(storage, cp);
        break;
      }
      default:
        storage += c;  // '"', '\\' and '/'
    }
  }
  return storage;
}

bool isUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t len = utf8Sequence(text.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// A string "true" does not count, since the kind is compared too.
bool jsonTrue(const JsonValue& value) {
  return value.kind == JsonKind::Boolean && value.text == "true";
}

}  // namespace mirvane::host
