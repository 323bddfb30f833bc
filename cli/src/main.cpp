// mirvane-pack: the window's export as a command, for build pipelines. See helpText().

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "job.h"
#include "manual.h"
#include "mirvane/fields.h"
#include "mirvane/io/file_write.h"
#include "mirvane/json_writer.h"
#include "mirvane/metadata.h"
#include "mirvane/native/run_threads.h"
#include "mirvane/settings.h"
#include "options.h"
#include "outputs.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define MIRVANE_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>

#include <csignal>
#define MIRVANE_ISATTY(fd) isatty(fd)
#endif

namespace mirvane::cli {
namespace {

namespace fs = std::filesystem;

// The statuses that the manual promises to build scripts: 1 when an input failed, 2 when the
// command itself was refused.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Going through u8string makes the library read the bytes as UTF-8; a plain std::string would be
// read in the system's code page on Windows.
fs::path toPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string toText(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// The system's reason for the first write to standard output that failed; 0 while none has.
int stdoutError = 0;

// Everything for standard output goes through here, so that a failed write is known.
void print(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && stdoutError == 0) {
    stdoutError = errno != 0 ? errno : EIO;
  }
}

// Everything printed on standard output reached it, or the run fails with the system's reason.
int flushed(int code) {
  errno = 0;
  if (std::fflush(stdout) != 0 && stdoutError == 0) stdoutError = errno != 0 ? errno : EIO;
  if (stdoutError == 0) return code;
  std::fprintf(stderr, "mirvane-pack: cannot write to standard output: %s (os error %d)\n",
               std::generic_category().message(stdoutError).c_str(), stdoutError);
  return kExitFailed;
}

// A signal or console event that ends the run takes the temporaries of the writes in progress
// with it, so that an interrupted run leaves nothing new either.
#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD) {
  host::removeTemporaries();
  return FALSE;  // and the default handler ends the process
}

void removeTemporariesOnInterrupt() {
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
#else
extern "C" void onEndingSignal(int signal) {
  host::removeTemporaries();
  // The disposition is the default again (SA_RESETHAND): delivered when this returns, the signal
  // ends the process as it would have.
  ::raise(signal);
}

void removeTemporariesOnInterrupt() {
  struct sigaction action {};
  action.sa_handler = onEndingSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction earlier {};
    // A signal ignored by whoever started the run stays ignored.
    if (::sigaction(signal, nullptr, &earlier) == 0 && earlier.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}
#endif

int usage(const std::string& message) {
  std::fprintf(stderr, "mirvane-pack: %s\nTry 'mirvane-pack --help' for the options.\n",
               message.c_str());
  return kExitUsage;
}

// The path a save dialog would have returned for each input: -o itself for one input, else
// NAME_packed.png in the -o folder or beside the input. Refused when the run could harm an input
// or write one file twice.
Result<std::vector<std::string>> chosenPaths(const Options& o) {
  using R = Result<std::vector<std::string>>;
  // Set only when -o names an existing folder. It stays empty both without -o and when -o is a
  // file path, and the loop below tells those two apart by o.output.
  std::optional<fs::path> folder;
  if (o.output) {
    const fs::path out = toPath(*o.output);
    // back() needs a non-empty string, which parseOptions ensures by refusing an empty -o. A path
    // such as build/ that is not a folder is an error, since it has no file name to export to.
    const bool endsInSeparator = o.output->back() == '/' || o.output->back() == '\\';
    std::error_code ec;
    if (fs::is_directory(out, ec)) {
      folder = out;
    } else if (endsInSeparator) {
      return R::failure("the folder " + *o.output + " does not exist");
    } else if (o.inputs.size() > 1) {
      return R::failure("with several inputs, -o must name an existing folder");
    }
  }
  std::vector<std::string> paths;
  for (const std::string& input : o.inputs) {
    if (o.output && !folder) {
      paths.push_back(*o.output);
    } else {
      const fs::path in = toPath(input);
      // With art/hero.png this gives art/hero_packed.png, or build/hero_packed.png when the folder
      // is build.
      const std::string name = baseName(toText(in.filename())) + "_packed.png";
      paths.push_back(toText((folder ? *folder : in.parent_path()) / toPath(name)));
    }
  }
  // Runs before an input is opened, so a refusal here ends as a usage error with nothing read or
  // written.
  if (Status st = checkOutputs(o.inputs, paths, o.settings); !st.ok()) return st.asError();
  return R::success(std::move(paths));
}

// The fields of its mode that --guess-grid chose, as the options that would give them: those the
// settings table says a guess fills in that mode.
std::vector<std::pair<std::string_view, int64_t>> guessedFields(GridSettings grid) {
  std::vector<std::pair<std::string_view, int64_t>> out;
  SettingValues values;
  values.grid = grid;
  for (const SettingField& f : kGridFields) {
    const int64_t* n = numberSetting(values, f.id);
    if (n != nullptr && guessedIn(f, grid.mode)) out.emplace_back(f.id, *n);
  }
  return out;
}

std::string summaryJson(const std::vector<InputResult>& results, bool dryRun, bool allOk) {
  std::string out;
  json::Writer doc(out);
  doc.open("", '{');
  doc.literal("ok", allOk ? "true" : "false");
  doc.literal("dryRun", dryRun ? "true" : "false");
  doc.open("inputs", '[');
  for (const InputResult& r : results) {
    doc.open("", '{');
    doc.text("input", r.input);
    doc.literal("ok", r.ok ? "true" : "false");
    if (r.guessedGrid) {
      doc.open("guessedGrid", '{');
      doc.text("grid-mode", gridModeKey(r.guessedGrid->mode));
      for (const auto& [id, value] : guessedFields(*r.guessedGrid)) doc.number(id, value);
      doc.close('}');
    }
    if (!r.ok) {
      doc.text("error", r.error);
    } else {
      doc.number("sprites", r.sprites);
      doc.number("sheets", r.sheets);
      doc.open("files", '[');
      for (const PlannedFile& f : r.files) {
        doc.open("", '{');
        doc.text("path", f.path);
        if (f.bytes >= 0) doc.number("bytes", f.bytes);
        if (f.sheet) {
          doc.number("width", f.width);
          doc.number("height", f.height);
          doc.number("sprites", f.sprites);
        }
        doc.close('}');
      }
      doc.close(']');
    }
    doc.close('}');
  }
  doc.close(']');
  doc.close('}');
  return out + "\n";
}

void printText(const InputResult& r) {
  print(r.input + ": " + std::to_string(r.sprites) + " sprite" + (r.sprites == 1 ? "" : "s") +
        " on " + std::to_string(r.sheets) + " sheet" + (r.sheets == 1 ? "" : "s") + "\n");
  if (r.guessedGrid) {
    std::string line =
        "  guessed grid: --grid-mode " + std::string(gridModeKey(r.guessedGrid->mode));
    for (const auto& [id, value] : guessedFields(*r.guessedGrid)) {
      line += " --" + std::string(id) + " " + std::to_string(value);
    }
    print(line + "\n");
  }
  for (const PlannedFile& f : r.files) {
    std::string line = "  " + f.path;
    if (f.sheet) {
      line += "  " + std::to_string(f.width) + " x " + std::to_string(f.height) + ", " +
              std::to_string(f.sprites) + " sprite" + (f.sprites == 1 ? "" : "s");
    }
    if (f.bytes >= 0) line += (f.sheet ? ", " : "  ") + std::to_string(f.bytes) + " bytes";
    print(line + "\n");
  }
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = parseOptions(args);
  if (!parsed) return usage(parsed.error);
  const Options& o = *parsed;
  if (o.help) {
    print(helpText());
    return flushed(0);
  }
  if (o.version) {
    print("mirvane-pack " MIRVANE_VERSION "\n");
    return flushed(0);
  }
  auto chosen = chosenPaths(o);
  if (!chosen) return usage(chosen.error);
  removeTemporariesOnInterrupt();

  // -j threads in all: inputs side by side first, and each input's steps share what is left, so
  // that one input uses every core and a batch does not oversubscribe them.
  const size_t n = o.inputs.size();
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = o.jobs > 0 ? static_cast<size_t>(o.jobs) : cores;
  const size_t workers = std::min(n, threads);
  const ParallelFor inner = native::threadsFor(static_cast<unsigned>(threads / workers));
  const bool progress = !o.quiet && MIRVANE_ISATTY(2);

  std::vector<InputResult> results(n);
  std::mutex progressMutex;
  size_t done = 0;
  native::threadsFor(static_cast<unsigned>(workers))(static_cast<int64_t>(n), [&](int64_t k) {
    const auto i = static_cast<size_t>(k);
    try {
      results[i] = runInput(o.inputs[i], (*chosen)[i], o.settings, o.dryRun, inner);
    } catch (const std::exception& e) {  // memory for the tool's own small structures
      results[i] = InputResult{o.inputs[i], false, e.what(), 0, 0, {}, {}};
    }
    if (progress) {
      std::lock_guard lock(progressMutex);
      ++done;
      std::fprintf(stderr, "\rmirvane-pack: %zu of %zu inputs done", done, n);
      std::fflush(stderr);
    }
  });
  if (progress) std::fprintf(stderr, "\r%*s\r", 60, "");

  bool allOk = true;
  for (const InputResult& r : results) {
    if (!r.ok) {
      allOk = false;
      std::fprintf(stderr, "mirvane-pack: %s: %s\n", r.input.c_str(), r.error.c_str());
    }
  }
  if (o.json) {
    print(summaryJson(results, o.dryRun, allOk));
  } else if (!o.quiet || o.dryRun) {
    for (const InputResult& r : results) {
      if (r.ok) printText(r);
    }
  }
  return flushed(allOk ? 0 : kExitFailed);
}

}  // namespace mirvane::cli

#ifdef _WIN32
#include <windows.h>
// shellapi.h after windows.h
#include <shellapi.h>

// The arguments as UTF-8 whatever the system's code page, so that paths may hold any character.
int main() {
  int argc = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!wide) return 2;
  std::vector<std::string> utf8(static_cast<size_t>(argc));
  std::vector<char*> argv;
  for (int i = 0; i < argc; ++i) {
    // The length -1 means up to the terminating NUL, which is counted too: "ab" gives 3, and
    // pop_back below leaves 2 characters. An argument that cannot be converted becomes an empty
    // string.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string& s = utf8[static_cast<size_t>(i)];
    s.resize(static_cast<size_t>(n > 0 ? n : 1));
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, s.data(), n, nullptr, nullptr);
    s.pop_back();  // the terminating NUL that WideCharToMultiByte counted
    // The pointers stay valid because utf8 has its full size from the start and its strings are
    // not touched again; it must outlive run, whose arguments are views of this memory.
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);
  ::LocalFree(wide);
  return mirvane::cli::run(argc, argv.data());
}
#else
int main(int argc, char** argv) {
  return mirvane::cli::run(argc, argv);
}
#endif
