// Runs a flow script through the native core and writes what it saw, so that the wasm tests
// can demand the same transcript and the same bytes from the page's build of the core.
//
//   mirvane_wasm_reference <script> <out dir>
//
// Script: one step a line, words separated by spaces (paths hold none):
//   num <minimum> <text> | base-name <text>      (text: the rest of the line, spaces and all)
//   load-png <file> | load-rgba <file> <w> <h>
//   recompute size|count <cellW> <cellH> <cols> <rows> <offX> <offY> <spX> <spY> <skip 0|1>
//   guess size|count <cellW> <cellH> <cols> <rows> <offX> <offY> <spX> <spY>
//     (logs the guessed grid's eight fields in that order, or the error)
//   all | none | invert | toggle <index> <0|1>
//   pack <outCols> <padding> <margin> <maxPerSheet> <trim> <pot>
//   export <outCols> <padding> <margin> <maxPerSheet> <trim> <pot> <chosen path>
//   paths windows|posix                          (separators of later exports; posix at start)
// Output: transcript.txt with one line per step and one "state" line after it, plus files
// named by step number N: N.rgba (image after a load step), N.flags and N.cells (cell flags,
// and each cell's index and rectangle, after every step), N_k.rgba (preview sheet k), N_k.png
// and N.json (export files), and for every atlas format key K its documents in writing order,
// N_K_i.path and N_K_i.txt.
// wasm/tests/flows.mjs writes the same from core.js; keep the two in step.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "mirvane/atlas.h"
#include "mirvane/base64.h"
#include "mirvane/fields.h"
#include "mirvane/grid.h"
#include "mirvane/grid_guess.h"
#include "mirvane/image.h"
#include "mirvane/metadata.h"
#include "mirvane/pack.h"
#include "mirvane/png.h"
#include "mirvane/selection.h"

namespace {

using namespace mirvane;

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

PackSettings readPack(std::istringstream& in) {
  PackSettings p;
  int trim = 0, pot = 0;
  in >> p.outCols >> p.padding >> p.margin >> p.maxPerSheet >> trim >> pot;
  p.trim = trim != 0;
  p.pot = pot != 0;
  return p;
}

void writeState(std::ostream& log, const SourceSheet& m, const std::string& prefix) {
  log << "state " << m.image.width << ' ' << m.image.height << ' ' << selectedCount(m);
  if (m.grid) {
    const Grid& g = *m.grid;
    log << " grid " << g.cellW << ' ' << g.cellH << ' ' << g.cols << ' ' << g.rows << ' '
        << g.offsetX << ' ' << g.offsetY << ' ' << g.spacingX << ' ' << g.spacingY << ' ' << g.imgW
        << ' ' << g.imgH << ' ' << g.usedCols << ' ' << g.usedRows << ' ' << cellCount(g);
    writeFile(prefix + ".flags", m.flags.begin(), static_cast<size_t>(m.flags.size));
    // Every cell as index x y w h (int32 each), for core.js's own lattice helpers.
    std::vector<int32_t> cells;
    for (int64_t k = 0, n = cellCount(g); k < n; ++k) {
      const Cell c = cellAtSlot(g, k);
      for (int64_t v : {c.index, c.x, c.y, c.w, c.h}) cells.push_back(static_cast<int32_t>(v));
    }
    writeFile(prefix + ".cells", cells.data(), cells.size() * sizeof(int32_t));
  }
  log << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mirvane_wasm_reference <script> <out dir>\n";
    return 2;
  }
  std::ifstream script(argv[1]);
  if (!script) {
    std::cerr << "cannot read " << argv[1] << '\n';
    return 2;
  }
  const std::string dir = argv[2];
  std::ofstream log(dir + "/transcript.txt", std::ios::binary);
  SourceSheet model;
  PathStyle style = PathStyle::Posix;
  std::string line;
  for (int step = 0; std::getline(script, line); ++step) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    const std::string prefix = dir + "/" + std::to_string(step);
    log << step << ' ' << op;
    if (op == "load-png" || op == "load-rgba") {
      std::string file;
      in >> file;
      std::vector<uint8_t> bytes = readFile(file);
      int64_t w = 0, h = 0;
      if (op == "load-rgba") {
        in >> w >> h;
        if (w < 0 || h < 0 || static_cast<uint64_t>(w * h * 4) != bytes.size()) {
          std::cerr << "load-rgba: " << file << " does not hold " << w << " × " << h << " pixels\n";
          return 2;
        }
      }
      Result<RgbaImage> img = op == "load-png" ? decodePng(bytes.data(), bytes.size())
                                               : imageFromRgba(bytes.data(), w, h);
      if (img) {
        setImage(model, std::move(*img));
        log << " ok " << model.image.width << ' ' << model.image.height << '\n';
        writeFile(prefix + ".rgba", model.image.pixels.begin(),
                  static_cast<size_t>(model.image.pixels.size));
      } else {
        log << " error " << img.error << '\n';
      }
    } else if (op == "num") {
      int64_t minimum = 0;
      in >> minimum;
      in.get();  // the one space before the text, which may be empty or hold spaces
      std::string text;
      std::getline(in, text);
      log << ' ' << readNumberField(text, minimum) << '\n';
    } else if (op == "base-name") {
      in.get();
      std::string text;
      std::getline(in, text);
      log << ' ' << baseName(text) << '\n';
    } else if (op == "recompute") {
      std::string mode;
      GridSettings g;
      int skip = 0;
      in >> mode >> g.cellW >> g.cellH >> g.cols >> g.rows >> g.offsetX >> g.offsetY >>
          g.spacingX >> g.spacingY >> skip;
      g.mode = mode == "count" ? GridMode::Count : GridMode::Size;
      Status st = recompute(model, g, skip != 0);
      log << (st.ok() ? " ok" : " error " + st.error) << '\n';
    } else if (op == "guess") {
      std::string mode;
      GridSettings g;
      in >> mode >> g.cellW >> g.cellH >> g.cols >> g.rows >> g.offsetX >> g.offsetY >>
          g.spacingX >> g.spacingY;
      g.mode = mode == "count" ? GridMode::Count : GridMode::Size;
      auto guess = guessGrid(model.image, g);
      if (guess) {
        log << " ok " << guess->cellW << ' ' << guess->cellH << ' ' << guess->cols << ' '
            << guess->rows << ' ' << guess->offsetX << ' ' << guess->offsetY << ' '
            << guess->spacingX << ' ' << guess->spacingY << '\n';
      } else {
        log << " error " << guess.error << '\n';
      }
    } else if (op == "all" || op == "none" || op == "invert" || op == "toggle") {
      if (op == "all") selectAll(model);
      if (op == "none") selectNone(model);
      if (op == "invert") invertSelection(model);
      if (op == "toggle") {
        int64_t index = 0;
        int select = 0;
        in >> index >> select;
        setCell(model, index, select != 0);
      }
      log << '\n';
    } else if (op == "pack") {
      auto sheets = buildSheets(model, readPack(in));
      if (!sheets) {
        log << " error " << sheets.error << '\n';
      } else {
        log << " ok " << sheets->size();
        for (size_t k = 0; k < sheets->size(); ++k) {
          const Sheet& s = (*sheets)[k];
          log << ' ' << s.width << 'x' << s.height << ':' << s.frames.size();
          writeFile(prefix + "_" + std::to_string(k) + ".rgba", s.canvas.pixels.begin(),
                    static_cast<size_t>(s.canvas.pixels.size));
        }
        log << '\n';
      }
    } else if (op == "paths") {
      std::string which;
      in >> which;
      style = which == "windows" ? PathStyle::Windows : PathStyle::Posix;
      log << '\n';
    } else if (op == "export") {
      const PackSettings settings = readPack(in);
      std::string chosen;
      std::getline(in >> std::ws, chosen);
      auto sheets = buildSheets(model, settings);
      if (!sheets) {
        log << " error " << sheets.error << '\n';
      } else {
        const int64_t n = static_cast<int64_t>(sheets->size());
        int64_t sprites = 0;
        for (const Sheet& s : *sheets) sprites += static_cast<int64_t>(s.frames.size());
        const std::string base = basePath(chosen, style);
        log << " ok " << n << ' ' << sprites << ' ' << base;
        std::vector<SheetEntry> entries;
        for (int64_t k = 0; k < n; ++k) {
          const Sheet& s = (*sheets)[static_cast<size_t>(k)];
          const std::string path = sheetPngPath(base, k + 1, n);
          log << ' ' << path;
          auto png = encodePng(s.canvas);
          if (!png) {
            log << " error " << png.error;
            break;
          }
          // The page hands the file over as base64; the test decodes it back to compare bytes.
          const std::string text = base64Encode(png->begin(), static_cast<size_t>(png->size));
          writeFile(prefix + "_" + std::to_string(k) + ".png", png->begin(),
                    static_cast<size_t>(png->size));
          writeFile(prefix + "_" + std::to_string(k) + ".b64", text.data(), text.size());
          entries.push_back({lastPathComponent(path, style), s.width, s.height, s.frames});
        }
        const std::string doc = serializeMetadata(entries);
        log << ' ' << metadataPath(base);
        writeFile(prefix + ".json", doc.data(), doc.size());
        for (AtlasFormat format : kAtlasFormats) {
          const std::string key(atlasFormatKey(format));
          if (!model.grid) {
            log << ' ' << key << " error nothing is packed for export";
            continue;
          }
          auto docs = atlasDocuments(format, base, entries, *model.grid, style);
          if (!docs) {
            log << ' ' << key << " error " << docs.error;
            continue;
          }
          for (size_t i = 0; i < docs->size(); ++i) {
            const AtlasDocument& d = (*docs)[i];
            const std::string name = prefix + "_" + key + "_" + std::to_string(i);
            writeFile(name + ".path", d.path.data(), d.path.size());
            writeFile(name + ".txt", d.text.data(), d.text.size());
          }
        }
        log << '\n';
      }
    } else {
      std::cerr << "unknown step: " << line << '\n';
      return 2;
    }
    writeState(log, model, prefix);
  }
  return 0;
}
