/*
 * Reads one PNG, slices it and selects cells through a single Workspace, and writes the packed
 * sheets with their atlas documents. The Workspace carries the state from step to step, so their
 * order in runInput is fixed: load, grid, selection, layouts, plan, then encoding. A step that
 * fails ends the run with its message in the InputResult. Nothing reaches the disk before the last
 * call, which gets every file at once.
 */
#include "job.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "mirvane/export_plan.h"
#include "mirvane/image.h"
#include "mirvane/io/write_all.h"
#include "mirvane/metadata.h"
#include "mirvane/pack.h"
#include "mirvane/workspace.h"
#include "paths.h"

namespace mirvane::cli {
namespace {

namespace fs = std::filesystem;

// A PNG file larger than this is refused before it is read: no image within the core's limits
// needs it.
constexpr int64_t kMaxInputBytes = int64_t{2} << 30;

Result<ByteBuffer> readFile(const std::string& path) {
  using R = Result<ByteBuffer>;
  std::error_code ec;
  const fs::path p = toPath(path);
  // With an error_code, a missing or unreadable path becomes a message here instead of an
  // exception.
  const auto size = fs::file_size(p, ec);
  if (ec) return R::failure("cannot read " + path + " (" + ec.message() + ")");
  if (size > static_cast<uintmax_t>(kMaxInputBytes)) {
    return R::failure(path + " is larger than 2 GiB");
  }
  auto buffer = allocateBytes(static_cast<int64_t>(size), false);
  if (!buffer) return buffer.asError();
  std::ifstream in(p, std::ios::binary);
  // A file that shrank after its size was taken makes read() fail here, so a partly filled buffer
  // is never decoded.
  if (!in ||
      !in.read(reinterpret_cast<char*>(buffer->begin()), static_cast<std::streamsize>(size))) {
    return R::failure("cannot read " + path);
  }
  return R::success(std::move(*buffer));
}

// Selects (or deselects) every cell of the ranges; fails when a named cell is not in the grid.
Status applyRanges(Workspace& workspace, const std::vector<CellRange>& ranges, bool select) {
  const Grid& g = *workspace.sheet().grid;
  for (const CellRange& r : ranges) {
    // A negative end stands for *, which parseCellList stores as -1: with 4 used rows it becomes
    // row 3. Only the ends are checked below, as parseCellList refuses a range whose first exceeds
    // its last.
    const int64_t rowLast = r.rowLast < 0 ? g.usedRows - 1 : r.rowLast;
    const int64_t colLast = r.colLast < 0 ? g.usedCols - 1 : r.colLast;
    if (rowLast >= g.usedRows || colLast >= g.usedCols) {
      const std::string cell = spriteName(rowLast, colLast);
      return Status::failure("cell " + cell + (cell == r.text ? "" : " (from " + r.text + ")") +
                             " is not in the grid of " + std::to_string(g.usedRows) + " rows and " +
                             std::to_string(g.usedCols) + " columns");
    }
    for (int64_t row = r.rowFirst; row <= rowLast; ++row) {
      for (int64_t col = r.colFirst; col <= colLast; ++col) {
        // Cell indices step by g.cols per row, not by usedCols: with cols 8, row 2 and column 3
        // give 19.
        workspace.setCell(row * g.cols + col, select);
      }
    }
  }
  return Status::success();
}

}  // namespace

InputResult runInput(const std::string& input, const std::string& chosenPath,
                     const Settings& settings, bool dryRun, const ParallelFor& parallel) {
  InputResult result;
  result.input = input;
  // Moves result out, so each call must be returned at once. The list is emptied so that a failed
  // input names no files.
  auto failed = [&](std::string message) {
    result.ok = false;
    result.error = std::move(message);
    result.files.clear();
    return std::move(result);
  };

  auto bytes = readFile(input);
  if (!bytes) return failed(bytes.error);
  Workspace workspace;
  Status st = workspace.loadPng(bytes->begin(), static_cast<size_t>(bytes->size), {}, parallel);
  if (!st.ok()) return failed("Could not load image: " + st.error);
  *bytes = ByteBuffer{};

  GridSettings grid = settings.grid;
  if (settings.guessGrid) {
    auto guess = workspace.guessGrid(grid);
    if (!guess) return failed("No regular grid found: " + guess.error);
    grid = *guess;
    result.guessedGrid = grid;
  }

  st = workspace.recompute(grid, settings.skipEmpty, parallel);
  if (!st.ok()) return failed(st.error);
  // recompute has already made a selection; --cells starts again from none, so it can name empty
  // cells. Exclusion comes after both and so wins over --cells.
  if (settings.cells) {
    workspace.selectNone();
    st = applyRanges(workspace, *settings.cells, true);
    if (!st.ok()) return failed(st.error);
  }
  st = applyRanges(workspace, settings.exclude, false);
  if (!st.ok()) return failed(st.error);

  // The layouts only: an export paints each sheet from the source as it is encoded.
  st = workspace.openExport(settings.pack, parallel);
  if (!st.ok()) return failed("Export failed: " + st.error);
  const std::vector<SheetLayout>& layouts = workspace.exportSheets();
  const int64_t n = static_cast<int64_t>(layouts.size());
  if (n == 0) return failed("No sprites selected to export.");

  auto planned = workspace.planExport(chosenPath, settings.formats);
  if (!planned) return failed("Export failed: " + planned.error);
  const ExportPlan& plan = **planned;
  // Sheets must come first in plan.files, in sheet order: the encoding loop stores the size of
  // sheet k in result.files[k].
  for (const ExportFile& f : plan.files) {
    if (f.kind == ExportFile::Kind::Document) {
      result.files.push_back({f.path, static_cast<int64_t>(f.text.size()), false, 0, 0, 0});
      continue;
    }
    const SheetLayout& sheet = layouts[static_cast<size_t>(f.sheet)];
    const auto sprites = static_cast<int64_t>(sheet.frames.size());
    result.files.push_back({f.path, -1, true, sheet.width, sheet.height, sprites});
    result.sprites += sprites;
  }
  result.sheets = n;
  if (dryRun) {
    result.ok = true;
    return result;
  }

  // No sheet's canvas is ever made: its rows are painted from the source as they are encoded.
  std::vector<ByteBuffer> pngs;
  // Every sheet is encoded before the first write, so an encoding failure leaves the disk
  // untouched.
  for (int64_t k = 0; k < n; ++k) {
    auto png = workspace.encodeSheet(k, parallel);
    if (!png) return failed("Export failed: " + png.error);
    result.files[static_cast<size_t>(k)].bytes = png->size;
    pngs.push_back(std::move(*png));
  }
  // The entries only point into pngs and plan, so both must stay unchanged until writeAllOrNothing
  // returns.
  std::vector<host::FileData> files;
  for (const ExportFile& f : plan.files) {
    if (f.kind == ExportFile::Kind::Sheet) {
      const ByteBuffer& png = pngs[static_cast<size_t>(f.sheet)];
      files.push_back({f.path, png.begin(), png.size});
    } else {
      files.push_back({f.path, reinterpret_cast<const uint8_t*>(f.text.data()),
                       static_cast<int64_t>(f.text.size())});
    }
  }
  st = host::writeAllOrNothing(files);
  if (!st.ok()) return failed("Export failed: " + st.error);
  result.ok = true;
  return result;
}

}  // namespace mirvane::cli
