#pragma once
// mirvane-pack's command line and configuration file: what to do with which inputs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirvane/atlas.h"
#include "mirvane/grid.h"
#include "mirvane/pack.h"
#include "mirvane/result.h"
#include "mirvane/settings.h"

namespace mirvane::cli {

// One item of a cell list, "r{rows}_c{cols}": each side a number, a range "a-b" or "*" (all).
struct CellRange {
  int64_t rowFirst = 0;
  int64_t rowLast = 0;  // -1: to the last row of the grid
  int64_t colFirst = 0;
  int64_t colLast = 0;  // -1: to the last column
  std::string text;     // as written, for messages
};

// Every setting the page has (settings.h), with the page's start values, and the tool's own.
struct Settings : SettingValues {
  bool guessGrid = false;  // the grid fields of the mode are guessed from each image
  std::optional<std::vector<CellRange>> cells;  // when set, exactly these cells are selected
  std::vector<CellRange> exclude;               // then these are taken out
  std::vector<AtlasFormat> formats{AtlasFormat::MirvaneJson};
};

struct Options {
  Settings settings;
  std::vector<std::string> inputs;
  std::optional<std::string> output;  // -o
  int jobs = 0;                       // threads; 0: one per core
  bool quiet = false;
  bool dryRun = false;
  bool json = false;
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name; a failure is a usage error with its message.
// A --config file is read here (its keys are the long options' names); options on the command
// line override it whatever their order.
Result<Options> parseOptions(const std::vector<std::string_view>& args);

// Parses "r0_c1,r2-4_c*,...".
Result<std::vector<CellRange>> parseCellList(std::string_view text);

}  // namespace mirvane::cli
