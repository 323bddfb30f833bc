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

// Writes every file by the window's rules (file_write.h), and all of them or none as far as the
// file system allows: every check is made and every replacement is complete in a temporary file
// before any target changes, and a failure while moving them in puts back what was there. Files
// written in place (several hard links, another user's file, a folder closed to new files, a
// device) go last; a failure while writing one leaves it truncated, as a plain write would.
// Paths are UTF-8.
struct FileData {
  std::string path;
  const uint8_t* data = nullptr;
  int64_t size = 0;
};
Status writeAllOrNothing(const std::vector<FileData>& files);

}  // namespace mirvane::cli
