#include "options.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirvane/atlas.h"
#include "mirvane/fields.h"
#include "mirvane/settings.h"

namespace mirvane::cli {
namespace {

// A setting's value as written: a number keeps its text so that the page's field rule reads it.
struct Value {
  enum Kind { Number, Bool, Text, List } kind = Text;
  std::string text;
  bool on = false;
  std::vector<std::string> list;
};

Status fail(std::string message) {
  return Status::failure(std::move(message));
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The page's number syntax: [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits].
bool isDecimal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  return i == s.size();
}

// The number field the option names, with its minimum; null when it names none.
int64_t* numberField(Settings& s, std::string_view name, int64_t& minimum) {
  int64_t* field = numberSetting(s, name);
  if (field != nullptr) minimum = findSetting(name)->minimum;
  return field;
}

bool* switchField(Settings& s, std::string_view name) {
  if (name == "guess-grid") return &s.guessGrid;
  return switchSetting(s, name);
}

std::string formatKeys() {
  std::string keys;
  for (AtlasFormat f : kAtlasFormats) {
    if (!keys.empty()) keys += ", ";
    keys += atlasFormatKey(f);
  }
  return keys;
}

// Applies one setting. replaceFormats: this --format starts a new list instead of adding.
// quoted: how messages name the setting ("--trim" on the command line, "trim" in a file).
Status applySetting(Settings& s, std::string_view name, const Value& v, bool& replaceFormats,
                    const std::string& quoted) {
  int64_t minimum = 0;
  if (int64_t* field = numberField(s, name, minimum)) {
    if ((v.kind != Value::Number && v.kind != Value::Text) || !isDecimal(v.text)) {
      return fail(quoted + " takes a number, not \"" + v.text + "\"");
    }
    *field = readNumberField(v.text, minimum);
    return Status::success();
  }
  if (bool* field = switchField(s, name)) {
    if (v.kind != Value::Bool) return fail(quoted + " is a switch: true or false");
    *field = v.on;
    return Status::success();
  }
  if (name == "grid-mode") {
    const auto mode = v.kind == Value::Text ? gridModeFromKey(v.text) : std::nullopt;
    if (!mode) return fail(quoted + " is size or count, not \"" + v.text + "\"");
    s.grid.mode = *mode;
    return Status::success();
  }
  if (name == "cells" || name == "exclude") {
    std::vector<std::string> items = v.kind == Value::List ? v.list : std::vector{v.text};
    if (v.kind != Value::Text && v.kind != Value::List) return fail(quoted + " takes a cell list");
    std::vector<CellRange> ranges;
    for (const std::string& item : items) {
      auto parsed = parseCellList(item);
      if (!parsed) return fail(quoted + ": " + parsed.error);
      ranges.insert(ranges.end(), parsed->begin(), parsed->end());
    }
    if (name == "cells") {
      s.cells = std::move(ranges);
    } else {
      s.exclude = std::move(ranges);
    }
    return Status::success();
  }
  if (name == "format") {
    std::vector<std::string> keys = v.kind == Value::List ? v.list : std::vector{v.text};
    if (v.kind != Value::Text && v.kind != Value::List)
      return fail(quoted + " takes a format name");
    if (replaceFormats) s.formats.clear();
    replaceFormats = false;
    for (const std::string& key : keys) {
      auto f = atlasFormatFromKey(key);
      if (!f) return fail("unknown format \"" + key + "\" (formats: " + formatKeys() + ")");
      if (std::find(s.formats.begin(), s.formats.end(), *f) == s.formats.end()) {
        s.formats.push_back(*f);
      }
    }
    return Status::success();
  }
  return fail("unknown setting " + quoted);
}

// ---- the configuration file: one JSON object ------------------------------------------------

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  // Reads {"key": value, ...} where each value is a number, true, false, a string or an array
  // of strings; each key once. A UTF-8 byte-order mark before it is passed over.
  Status readObject(std::vector<std::pair<std::string, Value>>& out) {
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    if (!expect('{')) return error("expected an object");
    skipSpace();
    if (peek() == '}') {
      ++i_;
    } else {
      while (true) {
        std::string key;
        Value value;
        const size_t keyStart = i_;
        if (!readString(key)) return error("expected a key in quotes");
        for (const auto& member : out) {
          if (member.first == key) {
            i_ = keyStart;  // the line of the second one
            skipSpace();
            return error("the key \"" + key + "\" is given twice");
          }
        }
        if (!expect(':')) return error("expected ':'");
        Status st = readValue(value);
        if (!st.ok()) return st;
        out.emplace_back(std::move(key), std::move(value));
        skipSpace();
        if (peek() == ',') {
          ++i_;
          continue;
        }
        if (peek() == '}') {
          ++i_;
          break;
        }
        return error("expected ',' or '}'");
      }
    }
    skipSpace();
    if (i_ != s_.size()) return error("unexpected text after the object");
    return Status::success();
  }

 private:
  Status readValue(Value& v) {
    skipSpace();
    const char c = peek();
    if (c == '"') {
      v.kind = Value::Text;
      if (!readString(v.text)) return error("bad string");
      return Status::success();
    }
    if (c == '[') {
      ++i_;
      v.kind = Value::List;
      skipSpace();
      if (peek() == ']') {
        ++i_;
        return Status::success();
      }
      while (true) {
        std::string item;
        if (!readString(item)) return error("expected a string in the list");
        v.list.push_back(std::move(item));
        skipSpace();
        if (peek() == ',') {
          ++i_;
          continue;
        }
        if (peek() == ']') {
          ++i_;
          return Status::success();
        }
        return error("expected ',' or ']'");
      }
    }
    if (s_.substr(i_, 4) == "true") {
      i_ += 4;
      v.kind = Value::Bool;
      v.on = true;
      v.text = "true";
      return Status::success();
    }
    if (s_.substr(i_, 5) == "false") {
      i_ += 5;
      v.kind = Value::Bool;
      v.on = false;
      v.text = "false";
      return Status::success();
    }
    const size_t start = i_;
    while (i_ < s_.size() &&
           (isDigit(s_[i_]) || std::string_view("+-.eE").find(s_[i_]) != std::string_view::npos)) {
      ++i_;
    }
    v.kind = Value::Number;
    v.text = std::string(s_.substr(start, i_ - start));
    if (!isDecimal(v.text)) return error("expected a value");
    return Status::success();
  }

  bool readString(std::string& out) {
    skipSpace();
    if (peek() != '"') return false;
    ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          // Basic multilingual plane only; cell lists and format names are ASCII anyway.
          if (i_ + 4 > s_.size()) return false;
          unsigned cp = 0;
          for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            cp <<= 4;
            if (isDigit(h)) {
              cp |= static_cast<unsigned>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
              cp |= static_cast<unsigned>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
              cp |= static_cast<unsigned>(h - 'A' + 10);
            } else {
              return false;
            }
          }
          if (cp < 0x80) {
            out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  void skipSpace() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      ++i_;
    }
  }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool expect(char c) {
    skipSpace();
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  Status error(const std::string& what) const {
    int64_t line = 1 + std::count(s_.begin(), s_.begin() + static_cast<ptrdiff_t>(i_), '\n');
    return fail("line " + std::to_string(line) + ": " + what);
  }

  std::string_view s_;
  size_t i_ = 0;
};

Status readConfig(const std::string& path, Settings& s) {
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                   std::ios::binary);
  if (!in) return fail("cannot read the configuration file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  std::vector<std::pair<std::string, Value>> members;
  JsonReader reader(content);
  Status st = reader.readObject(members);
  if (!st.ok()) return fail(path + ": " + st.error);
  bool replaceFormats = true;
  for (const auto& [key, value] : members) {
    st = applySetting(s, key, value, replaceFormats, key);
    if (!st.ok()) return fail(path + ": " + st.error);
  }
  return Status::success();
}

// ---- the command line -----------------------------------------------------------------------

bool takesValue(std::string_view name) {
  int64_t minimum = 0;
  Settings probe;
  return numberField(probe, name, minimum) != nullptr || name == "grid-mode" || name == "cells" ||
         name == "exclude" || name == "format" || name == "config" || name == "output" ||
         name == "jobs";
}

// Formats whose documents have one extension would write the same BASE file.
Status checkFormats(const std::vector<AtlasFormat>& formats) {
  for (size_t i = 0; i < formats.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      const std::string_view extension = atlasFileNaming(formats[i]).extension;
      if (atlasFileNaming(formats[j]).extension != extension) continue;
      return fail("formats " + std::string(atlasFormatKey(formats[j])) + " and " +
                  std::string(atlasFormatKey(formats[i])) + " both write BASE" +
                  std::string(extension) + "; run them separately");
    }
  }
  return Status::success();
}

}  // namespace

Result<std::vector<CellRange>> parseCellList(std::string_view text) {
  using R = Result<std::vector<CellRange>>;
  std::vector<CellRange> out;
  // One side: "*", "n" or "a-b"; first/last set, last -1 for "*".
  auto side = [](std::string_view t, int64_t& first, int64_t& last) {
    auto number = [](std::string_view d, int64_t& v) {
      if (d.empty() || d.size() > 9) return false;
      v = 0;
      for (char c : d) {
        if (!isDigit(c)) return false;
        v = v * 10 + (c - '0');
      }
      return true;
    };
    if (t == "*") {
      first = 0;
      last = -1;
      return true;
    }
    const size_t dash = t.find('-');
    if (dash == std::string_view::npos) {
      if (!number(t, first)) return false;
      last = first;
      return true;
    }
    return number(t.substr(0, dash), first) && number(t.substr(dash + 1), last) && first <= last;
  };
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = text.substr(start, comma - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    CellRange r;
    r.text = std::string(item);
    const size_t sep = item.find("_c");
    if (item.size() < 4 || item[0] != 'r' || sep == std::string_view::npos ||
        !side(item.substr(1, sep - 1), r.rowFirst, r.rowLast) ||
        !side(item.substr(sep + 2), r.colFirst, r.colLast)) {
      std::string message = "\"";
      message += item;
      message += "\" is not a cell: r{row}_c{col}, each a number, a range a-b or *";
      return R::failure(std::move(message));
    }
    out.push_back(std::move(r));
    start = comma + 1;
  }
  return R::success(std::move(out));
}

Result<Options> parseOptions(const std::vector<std::string_view>& args) {
  using R = Result<Options>;
  Options o;
  // First pass: split into inputs and (name, value) pairs, and find the configuration file.
  std::vector<std::pair<std::string, Value>> given;
  std::optional<std::string> config;
  bool onlyInputs = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (onlyInputs || a.size() < 2 || a[0] != '-') {
      o.inputs.emplace_back(a);
      continue;
    }
    if (a == "--") {
      onlyInputs = true;
      continue;
    }
    std::string name;
    std::optional<std::string> value;
    if (a.size() == 2) {  // short options
      switch (a[1]) {
        case 'o':
          name = "output";
          break;
        case 'j':
          name = "jobs";
          break;
        case 'q':
          name = "quiet";
          break;
        case 'n':
          name = "dry-run";
          break;
        case 'h':
          name = "help";
          break;
        default:
          return R::failure("unknown option " + std::string(a));
      }
    } else if (a.rfind("--", 0) == 0) {
      name = std::string(a.substr(2));
      const size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
    } else {
      return R::failure("unknown option " + std::string(a));
    }
    if (takesValue(name)) {
      if (!value) {
        if (i + 1 >= args.size()) return R::failure("--" + name + " needs a value");
        value = std::string(args[++i]);
      }
    } else if (value) {
      return R::failure("--" + name + " takes no value");
    }
    if (name == "config") {
      config = *value;
    } else if (name == "output") {
      if (value->empty()) return R::failure("-o needs a path");
      o.output = *value;
    } else if (name == "jobs") {
      if (!isDecimal(*value) || readNumberField(*value, 0) < 1 ||
          readNumberField(*value, 0) > 1024) {
        return R::failure("--jobs takes a whole number from 1 to 1024");
      }
      o.jobs = static_cast<int>(readNumberField(*value, 1));
    } else if (name == "quiet") {
      o.quiet = true;
    } else if (name == "dry-run") {
      o.dryRun = true;
    } else if (name == "json") {
      o.json = true;
    } else if (name == "help") {
      o.help = true;
    } else if (name == "version") {
      o.version = true;
    } else if (switchField(o.settings, name) != nullptr) {
      Value v;
      v.kind = Value::Bool;
      v.on = true;
      given.emplace_back(name, v);
    } else if (name.rfind("no-", 0) == 0 && switchField(o.settings, name.substr(3)) != nullptr) {
      Value v;
      v.kind = Value::Bool;
      v.on = false;
      given.emplace_back(name.substr(3), v);
    } else if (takesValue(name)) {
      Value v;
      v.kind = Value::Text;
      v.text = *value;
      given.emplace_back(name, v);
    } else {
      return R::failure("unknown option --" + name);
    }
  }
  if (o.help || o.version) return R::success(std::move(o));

  // Then the configuration file, then the command line's settings over it.
  if (config) {
    Status st = readConfig(*config, o.settings);
    if (!st.ok()) return st.asError();
  }
  bool replaceFormats = true;
  for (const auto& [name, value] : given) {
    Status st = applySetting(o.settings, name, value, replaceFormats, "--" + name);
    if (!st.ok()) return st.asError();
  }
  Status st = checkFormats(o.settings.formats);
  if (!st.ok()) return st.asError();
  if (o.inputs.empty()) return R::failure("no input image given");
  return R::success(std::move(o));
}

std::string_view helpText() {
  return R"(NAME
    mirvane-pack - slice sprite sheets into a grid and repack the chosen sprites

SYNOPSIS
    mirvane-pack [OPTIONS] INPUT.png...

DESCRIPTION
    Does what Mirvane's Export does, without the window: for each INPUT it slices the image
    into a grid, selects every cell (less the fully transparent ones unless --no-skip-empty),
    packs the chosen sprites into one or more sheets and writes each sheet as PNG beside the
    atlas documents of every --format. Given the same image and settings it writes, byte for
    byte, what the window's export writes. Inputs are PNG files, read exactly as stored.

    Several inputs are processed in parallel, one per core. Each input's files are written to
    temporary files first and moved into place only when all of them are complete: an input
    that fails leaves none of its new files, and every file that was there stays as it was.
    Files are written as Mirvane's window writes them: what a plain open for writing may not
    write is refused, symbolic links are written through, and a file with several hard links,
    another user's file or one in a folder closed to new files is written in place (a failure
    while writing it leaves it cut short).

    A run that could write over one of its inputs, write one file for two inputs, or name a
    file that is not UTF-8 is refused before anything is read.

GRID
    --grid-mode size|count   slice by cell size or by columns x rows (default size)
    --cell-w N, --cell-h N   cell size in pixels, mode size (default 32, at least 1)
    --grid-cols N, --grid-rows N
                             number of columns and rows, mode count (default 8, at least 1)
    --offset-x N, --offset-y N
                             first cell's distance from the top-left corner (default 0)
    --spacing-x N, --spacing-y N
                             gap between neighbouring cells (default 0)
    --guess-grid, --no-guess-grid
                             read the grid from each image, as the window's Detect does, and
                             use it in place of the chosen mode's fields: cell size, offset
                             and spacing in mode size, columns and rows in mode count (default
                             off). Fully transparent gutters between the sprites give the grid
                             where there are any (grid lines drawn around and between the cells
                             count as gutters), else the period at which the alpha repeats.
                             An input that no regular grid explains fails with "No regular
                             grid found" and nothing of it is written.

SELECTION
    --skip-empty, --no-skip-empty
                             leave fully transparent cells out of the selection (default on)
    --cells LIST             select exactly these cells (empty ones too)
    --exclude LIST           then take these cells out
                             LIST is comma-separated r{row}_c{col}, each side a number, a
                             range a-b or * for all: r0_c0,r2-3_c*,r*_c5. Every named cell
                             must exist in the grid.

REPACK
    --out-cols N             columns of sprites per sheet (default 8, at least 1)
    --out-padding N          pixels between sprites (default 0)
    --out-margin N           pixels around each sheet (default 0)
    --trim, --no-trim        cut each sprite to its visible pixels (default off)
    --pot, --no-pot          round each sheet's sides up to powers of two (default off)
    --max-per-sheet N        sprites per sheet, 0 for a single sheet (default 0)
    --extrude N              repeat each sprite's edge pixels N pixels outward, so that
                             filtered or scaled drawing does not bleed in its neighbours; the
                             frames stay on the sprite's own pixels (default 0)
    --merge-duplicates, --no-merge-duplicates
                             pack sprites of one sheet whose pixels are identical (after
                             trimming) once; each keeps its frame, on the shared rectangle
                             (default off)

    Numbers follow the window's field rule: a decimal number is floored and raised to the
    field's minimum.

OUTPUT
    --format NAME            the atlas document(s) to write; repeatable (default mirvane):
                               mirvane       Mirvane JSON: BASE.json
                               json-hash     JSON hash (PixiJS, Phaser): BASE.json, or
                                             BASE_1.json, BASE_2.json, ... for several sheets
                               phaser-multi  Phaser multi-atlas: BASE.json
                               godot         Godot 4 SpriteFrames: BASE.tres
                               spine         libGDX / Spine atlas: BASE.atlas
                             mirvane, json-hash and phaser-multi all write BASE.json, so only
                             one of them can be chosen per call.
    -o, --output PATH        the path to export to, as chosen in the window's save dialog:
                             BASE is PATH less its extension; sheets are BASE.png, or
                             BASE_1.png, BASE_2.png, ... With several inputs, PATH must be an
                             existing folder. Without -o, and for a folder, each input is
                             exported as NAME_packed.png beside the input or in the folder.
    --config FILE.json       read settings from a JSON object whose keys are the long option
                             names without dashes ("cell-w": 16, "trim": true, "format":
                             ["godot", "spine"], "cells": "r0_c*"); options given on the
                             command line override it.

RUNNING
    -j, --jobs N             threads to use (default: one per core): inputs are processed
                             side by side, and one input's steps share the threads left
    -n, --dry-run            print the plan (files, sheet sizes, sprite counts); write nothing
    --json                   print a machine-readable summary on standard output instead
    -q, --quiet              print nothing but errors
    -h, --help               print this manual
    --version                print the version

    A progress line is shown on standard error while it is a terminal.

EXIT STATUS
    0   every input was written (or planned, with --dry-run)
    1   at least one input failed; each failure is named on standard error
    2   usage error; nothing was read or written

EXAMPLES
    mirvane-pack hero.png
        writes hero_packed.png and hero_packed.json beside hero.png
    mirvane-pack --cell-w 64 --cell-h 64 --trim --format godot -o assets/hero.png hero.png
    mirvane-pack --config pack.json -o build/atlases/ sheets/*.png
)";
}

}  // namespace mirvane::cli
