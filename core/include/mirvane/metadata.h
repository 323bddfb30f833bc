#pragma once
// The metadata document: Mirvane's own JSON of an export's sheets and their frames.

#include <cstdint>
#include <string>
#include <vector>

#include "mirvane/pack.h"

namespace mirvane {

struct SheetEntry {
  std::string image;  // the PNG's file name without its folder
  int64_t width = 0;
  int64_t height = 0;
  std::vector<Frame> frames;
};

// The document: two-space indentation, one member per line, no final newline, JSON escaping of
// quotation mark, backslash and control characters, every other character written as itself.
std::string serializeMetadata(const std::vector<SheetEntry>& sheets);

}  // namespace mirvane
