/*
 * Redirects the host's file writes into a scratch folder and judges afterwards what a command did
 * there. A command that writes reaches writeFileReplacing, which picks one of four landings from
 * the path, runs the real write and appends the call to a shared list. checkCommand drains that
 * list and compares it with the reply and the files on disk, so it has to run after one command
 * and before the next. readJsonBothWays and stringMember give the expected values from a second
 * parser.
 */
#include "scratch.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <utility>

#include "mirvane/base64.h"
#include "mirvane/io/file_write.h"
#include "mirvane/io/json_read.h"

namespace mirvane::host {
// The real write, renamed when file_write.cpp is compiled for the fuzz build.
Status fuzzUnsandboxedWriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes);
}  // namespace mirvane::host

namespace fuzz {
namespace {

std::vector<WriteCall>& writes() {
  static std::vector<WriteCall> calls;
  return calls;
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  check(out.good());
}

}  // namespace

const std::string& scratchDir() {
  static const std::string dir = [] {
    if (const char* env = std::getenv("MIRVANE_FUZZ_SCRATCH"); env != nullptr && *env != 0) {
      std::filesystem::create_directories(env);
      return std::string(env);
    }
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable string and
    // afterwards holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "mirvane-fuzz-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr);
    return pattern;
  }();
  return dir;
}

std::vector<WriteCall> takeWrites() {
  // Leaves the shared list empty, so the next check sees only the writes made after this one.
  return std::exchange(writes(), {});
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

// Nesting depth of a value, walked without recursion.
size_t depthOf(const nlohmann::json& root) {
  // An explicit stack, so deeply nested input cannot exhaust the call stack. A scalar root has
  // depth 0, [] has 1 and [[1]] has 2.
  std::vector<std::pair<const nlohmann::json*, size_t>> todo{{&root, 0}};
  size_t deepest = 0;
  while (!todo.empty()) {
    auto [value, depth] = todo.back();
    todo.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *value) todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

std::optional<nlohmann::json> readJsonBothWays(std::string_view text) {
  const bool host = mirvane::host::parseJson(text).ok();
  // Where nlohmann departs from RFC 8259 there is nothing to compare: it skips a byte order mark,
  // reads a NUL byte inside a string as its end, and refuses numbers beyond a double's range.
  const bool comparable =
      !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos;
  nlohmann::json theirs;
  try {
    theirs = nlohmann::json::parse(text);
  } catch (const nlohmann::json::out_of_range&) {
    return std::nullopt;
  } catch (const nlohmann::json::parse_error&) {
    // Text that nlohmann refuses must be refused by the host too.
    check(!host || !comparable);
    return std::nullopt;
  }
  // Excess nesting is the one reason the host may refuse what nlohmann accepted, and then it must
  // refuse.
  if (comparable) check(host == (depthOf(theirs) <= mirvane::host::kMaxJsonDepth));
  return theirs;
}

// The result points into `object`, so it is valid only while that value lives unchanged.
const std::string* stringMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

void checkCommand(std::string_view command, bool ok, const std::string& error,
                  const std::string* content, const std::string* base64Data) {
  check(ok == error.empty());
  const std::vector<WriteCall> calls = takeWrites();
  check(calls.size() <= 1);
  if (ok) {
    check(command == "save_png" || command == "save_text");
    check(calls.size() == 1 && calls[0].ok);
    const WriteCall& call = calls[0];
    check(call.landing == Landing::Existing || call.landing == Landing::Fresh);
    check(readFile(call.path) == call.bytes);
    // What was asked for, as the independent parser read the arguments.
    if (command == "save_text") {
      check(content != nullptr && call.bytes == *content);
    } else {
      check(base64Data != nullptr);
      const auto* bytes = reinterpret_cast<const uint8_t*>(call.bytes.data());
      // Encoding back also catches loose decoding: "TR==" read as the single byte 'M' would come
      // back as "TQ==" and fail.
      check(mirvane::base64Encode(bytes, call.bytes.size()) == *base64Data);
    }
  } else if (!calls.empty()) {
    // A failed command may have stopped before writing; if it did write, that write must be the
    // failure.
    check(!calls[0].ok);
    if (calls[0].landing == Landing::Existing) check(readFile(calls[0].path) == kEarlierContent);
  }
  for (const auto& entry : std::filesystem::directory_iterator(scratchDir())) {
    const std::string name = entry.path().filename().string();
    check(name == "existing.png" || name == "fresh.json");
  }
}

}  // namespace fuzz

namespace mirvane::host {

Status writeFileReplacing(const std::string& path, std::span<const uint8_t> bytes) {
  using fuzz::Landing;
  const std::string& dir = fuzz::scratchDir();
  fuzz::WriteCall call;
  call.requested = path;
  call.bytes.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The hash only selects a landing and no requested text enters the real path. Equal paths land
  // alike within one run.
  switch (std::hash<std::string>{}(path) % 4) {
    case 0:
      call.path = dir + "/existing.png";
      call.landing = Landing::Existing;
      fuzz::writeFile(call.path, fuzz::kEarlierContent);
      break;
    case 1:
      call.path = dir + "/fresh.json";
      call.landing = Landing::Fresh;
      // An earlier call may have left this file, and the landing promises a new one.
      std::filesystem::remove(call.path);
      break;
    case 2:
      call.path = dir + "/missing/sheet.png";
      call.landing = Landing::MissingFolder;
      break;
    default:
      call.path = dir;
      call.landing = Landing::Folder;
      break;
  }
  Status status = fuzzUnsandboxedWriteFileReplacing(call.path, bytes);
  call.ok = status.ok();
  // A file in a missing folder, or the folder itself, cannot be written.
  fuzz::check(call.ok == (call.landing == Landing::Existing || call.landing == Landing::Fresh));
  fuzz::writes().push_back(std::move(call));
  // The caller gets the real write's status, so the host's own error path runs for the two
  // landings that fail.
  return status;
}

}  // namespace mirvane::host
