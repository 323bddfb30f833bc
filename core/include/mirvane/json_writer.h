#pragma once
// The layout every JSON document of an export shares: each member on its own line, two spaces
// per level, "key": value, commas directly after all but the last member, no final newline.
// Shared by the core's documents and the command-line tool's summary.

#include <cstdint>
#include <string>
#include <string_view>

#include "mirvane/image.h"

namespace mirvane::json {

inline void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Writes nested objects and arrays with that layout.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void open(std::string_view key, char bracket) {
    member(key);
    out_ += bracket;
    ++depth_;
    first_ = true;
  }
  void close(char bracket) {
    --depth_;
    out_ += '\n';
    indent();
    out_ += bracket;
    first_ = false;
  }
  void number(std::string_view key, int64_t value) {
    member(key);
    out_ += std::to_string(value);
  }
  void text(std::string_view key, std::string_view value) {
    member(key);
    appendEscaped(out_, value);
  }
  void literal(std::string_view key, std::string_view json) {
    member(key);
    out_ += json;
  }
  void rect(std::string_view key, const Rect& r) {
    open(key, '{');
    number("x", r.x);
    number("y", r.y);
    number("w", r.w);
    number("h", r.h);
    close('}');
  }

 private:
  // Starts a member (an empty key: an array element) on a line of its own.
  void member(std::string_view key) {
    if (depth_ > 0) {
      if (!first_) out_ += ',';
      out_ += '\n';
      indent();
    }
    first_ = false;
    if (!key.empty()) {
      appendEscaped(out_, key);
      out_ += ": ";
    }
  }
  void indent() { out_.append(static_cast<size_t>(depth_) * 2, ' '); }

  std::string& out_;
  int depth_ = 0;
  bool first_ = true;
};

}  // namespace mirvane::json
