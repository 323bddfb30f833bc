/*
 * Turns the sheets into one JSON text in a single walk, keeping sheets and frames in vector order.
 * The nesting rests on the order of the calls, so each open needs its matching close, innermost
 * first.
 */
#include "mirvane/metadata.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mirvane/json_writer.h"

namespace mirvane {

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
          // The name is the key, so it has to be unique within its sheet; another sheet may reuse
          // it, having its own frames object.
          doc.open(f.name, '{');
          doc.rect("frame", f.frame);
          // Row and column sit beside the rectangle's numbers here, so these are written singly
          // rather than through rect.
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
