#include "mirvane/metadata.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mirvane/json_writer.h"

namespace mirvane {
namespace {

size_t lastSeparator(std::string_view path, PathStyle style) {
  return style == PathStyle::Windows ? path.find_last_of("/\\") : path.rfind('/');
}

}  // namespace

std::string basePath(std::string_view chosenPath, PathStyle style) {
  const size_t dot = chosenPath.rfind('.');
  const size_t sep = lastSeparator(chosenPath, style);
  if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) {
    return std::string(chosenPath.substr(0, dot));
  }
  return std::string(chosenPath);
}

std::string numberedPath(std::string_view base, int64_t k, int64_t sheetCount,
                         std::string_view extension) {
  std::string path(base);
  if (sheetCount > 1) {
    path += '_';
    path += std::to_string(k);
  }
  path += extension;
  return path;
}

std::string sheetPngPath(std::string_view base, int64_t k, int64_t sheetCount) {
  return numberedPath(base, k, sheetCount, ".png");
}

std::string metadataPath(std::string_view base) {
  return std::string(base) + ".json";
}

std::string lastPathComponent(std::string_view path, PathStyle style) {
  const size_t sep = lastSeparator(path, style);
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

bool isWindowsDeviceName(std::string_view name) {
  std::string stem(name.substr(0, std::min(name.find_first_of(".:"), name.size())));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (stem == device) return true;
  }
  if (!stem.starts_with("COM") && !stem.starts_with("LPT")) return false;
  const std::string_view digit = std::string_view(stem).substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

std::string serializeMetadata(const std::vector<SheetEntry>& sheets) {
  std::string out;
  // An empty array or object is written the compact way, as a JSON writer does.
  json::Writer doc(out);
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
