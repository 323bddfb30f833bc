#include "mirvane/metadata.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirvane {
namespace {

size_t lastSeparator(std::string_view path, PathStyle style) {
  return style == PathStyle::Windows ? path.find_last_of("/\\") : path.rfind('/');
}

void appendEscaped(std::string& out, std::string_view text) {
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

// Writes nested objects with the document's layout: each member on its own line, two spaces
// per level, "key": value, commas directly after all but the last member.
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

}  // namespace

std::string basePath(std::string_view chosenPath, PathStyle style) {
  const size_t dot = chosenPath.rfind('.');
  const size_t sep = lastSeparator(chosenPath, style);
  if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) {
    return std::string(chosenPath.substr(0, dot));
  }
  return std::string(chosenPath);
}

std::string sheetPngPath(std::string_view base, int64_t k, int64_t sheetCount) {
  std::string path(base);
  if (sheetCount > 1) {
    path += '_';
    path += std::to_string(k);
  }
  path += ".png";
  return path;
}

std::string metadataPath(std::string_view base) {
  return std::string(base) + ".json";
}

std::string lastPathComponent(std::string_view path, PathStyle style) {
  const size_t sep = lastSeparator(path, style);
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string serializeMetadata(const std::vector<SheetEntry>& sheets) {
  std::string out;
  // An empty array or object is written the compact way, as a JSON writer does.
  Writer doc(out);
  doc.open("", '{');
  doc.text("app", "Mirvane");
  doc.text("format", "RGBA8888");
  if (sheets.empty()) {
    doc.literal("sheets", "[]");
  } else {
    doc.open("sheets", '[');
    for (const SheetEntry& s : sheets) {
      doc.open("", '{');
      doc.text("image", s.image);
      doc.open("size", '{');
      doc.number("w", s.width);
      doc.number("h", s.height);
      doc.close('}');
      if (s.frames.empty()) {
        doc.literal("frames", "{}");
      } else {
        doc.open("frames", '{');
        for (const Frame& f : s.frames) {
          doc.open(f.name, '{');
          doc.rect("frame", f.frame);
          doc.open("source", '{');
          doc.number("row", f.row);
          doc.number("col", f.col);
          doc.number("x", f.source.x);
          doc.number("y", f.source.y);
          doc.number("w", f.source.w);
          doc.number("h", f.source.h);
          doc.close('}');
          doc.close('}');
        }
        doc.close('}');
      }
      doc.close('}');
    }
    doc.close(']');
  }
  doc.close('}');
  return out;
}

}  // namespace mirvane
