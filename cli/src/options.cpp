/*
 * Turns the command line and an optional JSON configuration file into one Options value, or a
 * message naming the first thing that is wrong. parseOptions first splits the arguments into
 * inputs, run flags and named settings, but holds the settings back; then it applies the
 * configuration file, then the held settings, so the command line wins wherever --config stands.
 * Both sources reduce a setting to a name and a Value and pass it to applySetting, which checks
 * and stores it. Numbers, switches and choices are found through the settings table's lookups, the
 * other names are matched here.
 */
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
#include "mirvane/io/json_read.h"
#include "mirvane/settings.h"

namespace mirvane::cli {
namespace {

// A setting's value as written: a number keeps its text so that the page's field rule reads it.
struct Value {
  // text is filled for a Bool from the file too, so that an error can quote what was written:
  // "cell-w": true is answered with not "true". For a List it stays empty.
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

// The number field the option names, with its minimum; null when it names none.
int64_t* numberField(Settings& s, std::string_view name, int64_t& minimum) {
  // The pointer leads into s and lasts only as long as s. Each name that numberSetting knows must
  // also have a row in the settings table, since the row is used without a test.
  int64_t* field = numberSetting(s, name);
  if (field != nullptr) minimum = findSetting(name)->minimum;
  return field;
}

bool* switchField(Settings& s, std::string_view name) {
  if (name == "guess-grid") return &s.guessGrid;
  return switchSetting(s, name);
}

// A choice of the grid record (grid-mode, background); the format has options of its own.
bool isChoice(std::string_view name) {
  const auto field = findSetting(name);
  return field && field->kind == SettingKind::Choice && !settingChoices(name).empty() &&
         name != kFormatField.id;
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
    // Command-line numbers arrive as Text and numbers in the file as Number, so both are read; a
    // quoted "16" in the file works as well. The field is written only after the text has parsed.
    const std::optional<int64_t> n = (v.kind == Value::Number || v.kind == Value::Text)
                                         ? readNumberText(v.text, minimum)
                                         : std::nullopt;
    if (!n) return fail(quoted + " takes a number, not \"" + v.text + "\"");
    *field = *n;
    return Status::success();
  }
  if (bool* field = switchField(s, name)) {
    // The command line sends Bool for switches, so only the file can fail here: "trim": 1 and
    // "trim": "true" are both refused.
    if (v.kind != Value::Bool) return fail(quoted + " is a switch: true or false");
    *field = v.on;
    return Status::success();
  }
  if (isChoice(name)) {
    if (v.kind != Value::Text || !chooseSetting(s, name, v.text)) {
      return fail(quoted + " is " + choiceKeys(name) + ", not \"" + v.text + "\"");
    }
    return Status::success();
  }
  if (name == "layout") {  // the Layout control's option: out-layout
    if (v.kind != Value::Text || !chooseSetting(s, kLayoutField.id, v.text)) {
      return fail(quoted + " is " + choiceKeys(kLayoutField.id) + ", not \"" + v.text + "\"");
    }
    return Status::success();
  }
  if (name == "cells" || name == "exclude") {
    // One string may hold several cells separated by commas, and a list may hold several such
    // strings; all end in one vector. It replaces the earlier value only after every item has
    // parsed, so a second --cells overrides the first rather than adding to it.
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
    // The first format of a source clears the list it finds, later ones add. With godot and spine
    // in the file, --format mirvane --format spine gives mirvane, spine.
    if (replaceFormats) s.formats.clear();
    replaceFormats = false;
    for (const std::string& key : keys) {
      auto f = atlasFormatFromKey(key);
      if (!f) return fail("unknown format \"" + key + "\" (formats: " + formatKeys() + ")");
      // A format named twice is kept once; otherwise checkFormats would see its extension twice
      // and refuse the pair.
      if (std::find(s.formats.begin(), s.formats.end(), *f) == s.formats.end()) {
        s.formats.push_back(*f);
      }
    }
    return Status::success();
  }
  return fail("unknown setting " + quoted);
}

// ---- the configuration file: one JSON object ------------------------------------------------

// The line of the byte at offset in text, counted from 1.
int64_t lineAt(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(offset), '\n');
}

Status lineError(std::string_view text, size_t offset, const std::string& what) {
  return fail("line " + std::to_string(lineAt(text, offset)) + ": " + what);
}

// The JSON reader's message for broken syntax, "<what> at offset <n>", in the words this file's
// readers have always been told, with its line.
Status syntaxError(std::string_view text, std::string_view message) {
  constexpr std::string_view kAt = " at offset ";
  const size_t at = message.rfind(kAt);
  const std::string_view what = message.substr(0, at);
  size_t offset = 0;
  if (at != std::string_view::npos) {
    for (char c : message.substr(at + kAt.size())) {
      if (!isDigit(c)) break;
      offset = offset * 10 + static_cast<size_t>(c - '0');
    }
  }
  struct Words {
    std::string_view reader;
    std::string_view told;
  };
  constexpr Words kWords[] = {
      {"expected a member name", "expected a key in quotes"},
      {"expected ':'", "expected ':'"},
      {"expected ',' or '}'", "expected ',' or '}'"},
      {"expected ',' or ']'", "expected ',' or ']'"},
      {"unexpected text after the value", "unexpected text after the object"},
      {"unterminated string", "bad string"},
      {"invalid escape", "bad string"},
      {"lone surrogate", "bad string"},
      {"invalid UTF-8", "bad string"},
      // Told on the line after a line break inside a string, the character that broke it.
      {"control character in string", "bad string"},
  };
  for (const Words& w : kWords) {
    if (what != w.reader) continue;
    // Stepping over the character makes lineAt count it when it is a line break; any other control
    // character leaves the line as it was.
    if (what == "control character in string") ++offset;
    return lineError(text, offset, std::string(w.told));
  }
  return lineError(text, offset, "expected a value");
}

// Reads {"key": value, ...} where each value is a number, true, false, a string or an array of
// strings; each key once. A UTF-8 byte-order mark before it is passed over.
Status readObject(std::string_view text, std::vector<std::pair<std::string, Value>>& out) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const size_t start = std::min(text.find_first_not_of(" \t\n\r"), text.size());
  if (start == text.size() || text[start] != '{') {
    return lineError(text, start, "expected an object");
  }
  auto doc = host::parseJson(text);
  if (!doc) return syntaxError(text, doc.error);
  // Works only because each v.text is a view into text itself, so the distance between the two
  // pointers is the byte offset.
  const auto offsetOf = [&](const host::JsonValue& v) {
    return static_cast<size_t>(v.text.data() - text.data());
  };
  const std::vector<host::JsonValue>& values = doc->values;
  std::string storage;
  // values is flat: a key at k, its value at k + 1, and end is the index after everything inside a
  // value. For {"a": ["x", "y"], "b": 1} the object is 0, a is 1, its list 2 to 4, b is 5 and its
  // number 6, so k goes 1, 5 and stops at 7. An empty object skips the loop.
  for (size_t k = 1; k < values[0].end; k = values[k + 1].end) {
    std::string key(host::jsonString(values[k], storage));
    for (const auto& member : out) {
      if (member.first == key) {
        return lineError(text, offsetOf(values[k]), "the key \"" + key + "\" is given twice");
      }
    }
    const host::JsonValue& v = values[k + 1];
    Value value;
    switch (v.kind) {
      case host::JsonKind::Number:
        value.kind = Value::Number;
        value.text = std::string(v.text);
        break;
      case host::JsonKind::Boolean:
        value.kind = Value::Bool;
        value.on = host::jsonTrue(v);
        value.text = std::string(v.text);
        break;
      case host::JsonKind::String:
        value.kind = Value::Text;
        value.text = std::string(host::jsonString(v, storage));
        break;
      case host::JsonKind::Array:
        value.kind = Value::List;
        for (size_t e : host::jsonElements(*doc, k + 1)) {
          if (values[e].kind != host::JsonKind::String) {
            return lineError(text, offsetOf(values[e]), "expected a string in the list");
          }
          value.list.emplace_back(host::jsonString(values[e], storage));
        }
        break;
      default:
        return lineError(text, offsetOf(v), "expected a value");
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  return Status::success();
}

Status readConfig(const std::string& path, Settings& s) {
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                   std::ios::binary);
  if (!in) return fail("cannot read the configuration file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  std::vector<std::pair<std::string, Value>> members;
  Status st = readObject(content, members);
  if (!st.ok()) return fail(path + ": " + st.error);
  // The file's formats replace the defaults. Settings applied before a failing key stay in s, but
  // parseOptions then drops the whole result.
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
  return numberField(probe, name, minimum) != nullptr || isChoice(name) || name == "layout" ||
         name == "cells" || name == "exclude" || name == "format" || name == "config" ||
         name == "output" || name == "jobs";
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
      // At most nine digits keep the value below a billion, far from overflow. An empty side is
      // refused, which also rejects "2-", "-3" and the row of "r_c0".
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
    // A second dash falls into the last number and fails there as a non-digit; 3-2 fails as
    // reversed.
    return number(t.substr(0, dash), first) && number(t.substr(dash + 1), last) && first <= last;
  };
  size_t start = 0;
  // With <= rather than <, an empty text or the place after a trailing comma yields an empty item,
  // which is then refused: "r0_c0," fails. After the last item start is size + 1 and the loop
  // ends.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = text.substr(start, comma - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    CellRange r;
    r.text = std::string(item);
    const size_t sep = item.find("_c");
    // For "r2-3_c*" sep is 4, so the row side is "2-3" and the column side, from 6, is "*". The
    // length test comes first so that item[0] exists.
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
    // A lone "-" and an empty argument are inputs as well, and so is everything after "--".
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
    // Exactly one letter: "-j4" is longer and ends as an unknown option below.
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
        // Takes the next argument whatever it looks like: "-o --trim" exports to a path named
        // --trim.
        value = std::string(args[++i]);
      }
    } else if (value) {
      return R::failure("--" + name + " takes no value");
    }
    if (name == "config") {
      config = *value;
    } else if (name == "output") {
      // chosenPaths reads the last character of the output path, so an empty one must not get
      // through.
      if (value->empty()) return R::failure("-o needs a path");
      o.output = *value;
    } else if (name == "jobs") {
      const std::optional<int64_t> jobs = readNumberText(*value);
      if (!jobs || *jobs < 1 || *jobs > 1024) {
        return R::failure("--jobs takes a whole number from 1 to 1024");
      }
      o.jobs = static_cast<int>(*jobs);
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
      // switchField only tests the name here; the value waits in given until the configuration
      // file has been applied.
      Value v;
      v.kind = Value::Bool;
      v.on = true;
      given.emplace_back(name, v);
    } else if (name.rfind("no-", 0) == 0 && switchField(o.settings, name.substr(3)) != nullptr) {
      // --no-trim is stored as trim, off, so it can override a true from the file or an earlier
      // --trim.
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
  // --help and --version need no input and no readable configuration file; an unknown option still
  // fails above.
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
  // Checked only now, as the list may come from the defaults, the file or the command line.
  Status st = checkFormats(o.settings.formats);
  if (!st.ok()) return st.asError();
  // run() divides the threads by the number of workers, which is at most the number of inputs, so
  // there must be at least one input.
  if (o.inputs.empty()) return R::failure("no input image given");
  return R::success(std::move(o));
}

}  // namespace mirvane::cli
