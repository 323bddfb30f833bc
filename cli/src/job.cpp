#include "job.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "mirvane/atlas.h"
#include "mirvane/image.h"
#include "mirvane/metadata.h"
#include "mirvane/pack.h"
#include "mirvane/png.h"
#include "mirvane/selection.h"

namespace mirvane::cli {
namespace {

namespace fs = std::filesystem;

// Paths travel as UTF-8 text; this keeps them so on every platform.
fs::path toPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string toText(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// A PNG file larger than this is refused before it is read: no image within the core's limits
// needs it.
constexpr int64_t kMaxInputBytes = int64_t{2} << 30;

Result<ByteBuffer> readFile(const std::string& path) {
  using R = Result<ByteBuffer>;
  std::error_code ec;
  const fs::path p = toPath(path);
  const auto size = fs::file_size(p, ec);
  if (ec) return R::failure("cannot read " + path + " (" + ec.message() + ")");
  if (size > static_cast<uintmax_t>(kMaxInputBytes)) {
    return R::failure(path + " is larger than 2 GiB");
  }
  auto buffer = allocateBytes(static_cast<int64_t>(size), false);
  if (!buffer) return buffer.asError();
  std::ifstream in(p, std::ios::binary);
  if (!in ||
      !in.read(reinterpret_cast<char*>(buffer->begin()), static_cast<std::streamsize>(size))) {
    return R::failure("cannot read " + path);
  }
  return R::success(std::move(*buffer));
}

std::string cellName(int64_t row, int64_t col) {
  std::string name = "r";
  name += std::to_string(row);
  name += "_c";
  name += std::to_string(col);
  return name;
}

// Selects (or deselects) every cell of the ranges; fails when a named cell is not in the grid.
Status applyRanges(SheetModel& model, const std::vector<CellRange>& ranges, bool select) {
  const Grid& g = *model.grid;
  for (const CellRange& r : ranges) {
    const int64_t rowLast = r.rowLast < 0 ? g.usedRows - 1 : r.rowLast;
    const int64_t colLast = r.colLast < 0 ? g.usedCols - 1 : r.colLast;
    if (rowLast >= g.usedRows || colLast >= g.usedCols) {
      const std::string cell = cellName(rowLast, colLast);
      return Status::failure("cell " + cell + (cell == r.text ? "" : " (from " + r.text + ")") +
                             " is not in the grid of " + std::to_string(g.usedRows) + " rows and " +
                             std::to_string(g.usedCols) + " columns");
    }
    for (int64_t row = r.rowFirst; row <= rowLast; ++row) {
      for (int64_t col = r.colFirst; col <= colLast; ++col) {
        toggleCell(model, row * g.cols + col, select);
      }
    }
  }
  return Status::success();
}

std::string uniqueSuffix() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = [] {
    std::random_device rd;
    return (uint64_t{rd()} << 32) ^ rd();
  }();
  char text[40];
  std::snprintf(text, sizeof text, "%016llx%llx", static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(counter.fetch_add(1)));
  return text;
}

fs::path besideTarget(const fs::path& target, std::string_view tag) {
  std::string name = ".";
  name += toText(target.filename());
  name += '.';
  name += tag;
  name += '-';
  name += uniqueSuffix();
  return target.parent_path() / toPath(name);
}

}  // namespace

Status writeAllOrNothing(const std::vector<FileData>& files) {
  struct Staged {
    fs::path target;
    fs::path temp;
    fs::path backup;  // set once the old file has been moved aside
    bool placed = false;
  };
  std::vector<Staged> staged;
  std::error_code ec;
  auto removeTemps = [&] {
    for (const Staged& s : staged) fs::remove(s.temp, ec);
  };

  // 1. Every file complete in a temporary beside its target.
  for (const FileData& f : files) {
    Staged s;
    s.target = toPath(f.path);
    const auto status = fs::status(s.target, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
      removeTemps();
      return Status::failure("failed to write " + f.path + " (it exists and is not a file)");
    }
    s.temp = besideTarget(s.target, "mirvane-new");
    staged.push_back(s);
    std::ofstream out(s.temp, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(f.data), static_cast<std::streamsize>(f.size));
    out.close();
    if (!out) {
      removeTemps();
      return Status::failure("failed to write " + f.path);
    }
  }

  // 2. Old files aside, new ones in; on any failure, undo in reverse.
  auto undo = [&](const std::string& message) {
    for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
      if (it->placed) fs::remove(it->target, ec);
      if (!it->backup.empty()) fs::rename(it->backup, it->target, ec);
    }
    removeTemps();
    return Status::failure(message);
  };
  for (Staged& s : staged) {
    if (fs::exists(s.target, ec)) {
      fs::path backup = besideTarget(s.target, "mirvane-old");
      fs::rename(s.target, backup, ec);
      if (ec) return undo("failed to replace " + toText(s.target) + " (" + ec.message() + ")");
      s.backup = backup;
    }
    fs::rename(s.temp, s.target, ec);
    if (ec) return undo("failed to write " + toText(s.target) + " (" + ec.message() + ")");
    s.placed = true;
  }
  for (const Staged& s : staged) {
    if (!s.backup.empty()) fs::remove(s.backup, ec);
  }
  return Status::success();
}

InputResult runInput(const std::string& input, const std::string& chosenPath,
                     const Settings& settings, bool dryRun, const ParallelFor& parallel) {
  InputResult result;
  result.input = input;
  auto failed = [&](std::string message) {
    result.ok = false;
    result.error = std::move(message);
    result.files.clear();
    return std::move(result);
  };

  auto bytes = readFile(input);
  if (!bytes) return failed(bytes.error);
  auto image = decodePng(bytes->begin(), static_cast<size_t>(bytes->size), {}, parallel);
  if (!image) return failed("Could not load image: " + image.error);
  *bytes = ByteBuffer{};

  SheetModel model;
  setImage(model, std::move(*image));
  Status st = recompute(model, settings.grid, settings.skipEmpty, parallel);
  if (!st.ok()) return failed(st.error);
  if (settings.cells) {
    selectNone(model);
    st = applyRanges(model, *settings.cells, true);
    if (!st.ok()) return failed(st.error);
  }
  st = applyRanges(model, settings.exclude, false);
  if (!st.ok()) return failed(st.error);

  // The layouts only: an export paints each sheet from the source as it is encoded.
  auto laid = layoutSheets(model, settings.pack, parallel);
  if (!laid) return failed("Export failed: " + laid.error);
  const std::vector<SheetLayout>& layouts = *laid;
  const int64_t n = static_cast<int64_t>(layouts.size());
  if (n == 0) return failed("No sprites selected to export.");

  const std::string base = basePath(chosenPath);
  std::vector<SheetEntry> entries;
  for (int64_t k = 0; k < n; ++k) {
    const auto i = static_cast<size_t>(k);
    const SheetLayout& sheet = layouts[i];
    const std::string png = sheetPngPath(base, k + 1, n);
    entries.push_back({lastPathComponent(png), sheet.width, sheet.height, sheet.frames});
    const auto sprites = static_cast<int64_t>(sheet.frames.size());
    result.files.push_back({png, -1, true, sheet.width, sheet.height, sprites});
    result.sprites += sprites;
  }
  result.sheets = n;
  std::vector<AtlasDocument> docs;
  for (AtlasFormat format : settings.formats) {
    auto made = atlasDocuments(format, base, entries, *model.grid);
    if (!made) return failed("Export failed: " + made.error);
    for (AtlasDocument& d : *made) {
      result.files.push_back({d.path, static_cast<int64_t>(d.text.size()), false, 0, 0, 0});
      docs.push_back(std::move(d));
    }
  }
  if (dryRun) {
    result.ok = true;
    return result;
  }

  // No sheet's canvas is ever made: its rows are painted from the source as they are encoded.
  std::vector<ByteBuffer> pngs;
  for (int64_t k = 0; k < n; ++k) {
    auto png = encodePng(sheetRows(model.image, layouts[static_cast<size_t>(k)]), parallel);
    if (!png) return failed("Export failed: " + png.error);
    result.files[static_cast<size_t>(k)].bytes = png->size;
    pngs.push_back(std::move(*png));
  }
  model.image = RgbaImage{};
  std::vector<FileData> files;
  for (size_t k = 0; k < pngs.size(); ++k) {
    files.push_back({result.files[k].path, pngs[k].begin(), pngs[k].size});
  }
  for (const AtlasDocument& d : docs) {
    files.push_back({d.path, reinterpret_cast<const uint8_t*>(d.text.data()),
                     static_cast<int64_t>(d.text.size())});
  }
  st = writeAllOrNothing(files);
  if (!st.ok()) return failed("Export failed: " + st.error);
  result.ok = true;
  return result;
}

}  // namespace mirvane::cli
