#pragma once
// One input, start to finish: decode, slice, select, pack, encode, write all files or none.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mirvane/grid.h"
#include "mirvane/parallel.h"
#include "options.h"

namespace mirvane::cli {

struct PlannedFile {
  std::string path;
  int64_t bytes = -1;  // unknown for a sheet in a dry run (it is not encoded)
  bool sheet = false;
  int64_t width = 0;  // sheets only
  int64_t height = 0;
  int64_t sprites = 0;
};

struct InputResult {
  std::string input;
  bool ok = false;
  std::string error;  // the core's error text when !ok
  int64_t sprites = 0;
  int64_t sheets = 0;
  std::vector<PlannedFile> files;           // sheets first, then documents, in writing order
  std::optional<GridSettings> guessedGrid;  // with --guess-grid: the grid it chose
};

// Exports input to chosenPath (the path a save dialog would have returned) with settings.
// With dryRun, plans and writes nothing. The work of each step is spread over parallel's tasks.
InputResult runInput(const std::string& input, const std::string& chosenPath,
                     const Settings& settings, bool dryRun, const ParallelFor& parallel);

}  // namespace mirvane::cli
