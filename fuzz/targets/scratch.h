#pragma once
// The fuzz build's file writes. writeFileReplacing is replaced (see scratch.cpp) by one that
// moves every requested path into a scratch folder before the real write, so no fuzzed call can
// touch a file outside it, and that records each call for the targets to check.

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// Where a requested path lands: a file that exists, a new file, a file in a missing folder, or
// the folder itself. The choice follows the requested text, so the fuzzer can steer it.
enum class Landing { Existing, Fresh, MissingFolder, Folder };

struct WriteCall {
  std::string requested;
  std::string path;  // inside the scratch folder
  Landing landing;
  std::string bytes;
  bool ok;
};

// The bytes the existing file holds before each write, so a refused write can be seen to lose
// nothing.
inline constexpr std::string_view kEarlierContent = "earlier content";

// MIRVANE_FUZZ_SCRATCH, or a fresh folder under the temporary directory.
const std::string& scratchDir();

// The writes since the last call of takeWrites.
std::vector<WriteCall> takeWrites();

std::string readFile(const std::string& path);

// `text` read by the host's JSON reader and by nlohmann's: both accept it or both refuse it,
// except where nlohmann departs from RFC 8259 or the nesting is deeper than the host allows.
// nlohmann's value when it accepted, for checks against the host's reading.
std::optional<nlohmann::json> readJsonBothWays(std::string_view text);

// The string member `key` of `object`, or null.
const std::string* stringMember(const nlohmann::json& object, const char* key);

// The outcome of one command call whose reply was (ok, error), given the arguments as an
// independent JSON parser read them (null when it could not): a success wrote exactly once, into
// a file, the bytes asked for; a failure left the earlier file as it was; and nothing but the two
// files is ever left in the folder (no temporaries, no created folders).
void checkCommand(std::string_view command, bool ok, const std::string& error,
                  const std::string* content, const std::string* base64Data);

}  // namespace fuzz
