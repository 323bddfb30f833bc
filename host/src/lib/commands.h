#pragma once
// The page's file-writing commands and the dispatcher that routes a call to them.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace mirvane::host {

// The arguments of one call: a JSON value, or raw bytes (which carry no named arguments).
struct CommandArgs {
  nlohmann::json json;  // normally an object of named arguments
  bool raw_bytes = false;
};

// Exactly one reply per call: success carries a JSON value (null for both commands), failure
// the error text the page's promise rejects with.
struct CommandReply {
  bool ok = false;
  nlohmann::json value;
  std::string error;

  static CommandReply success(nlohmann::json v = nullptr) { return {true, std::move(v), {}}; }
  static CommandReply failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

// Runs `save_png` (path, base64Data) or `save_text` (path, content) on the calling thread.
// Unknown names are answered "Command {name} not found".
CommandReply dispatch_command(std::string_view command, const CommandArgs& args);

}  // namespace mirvane::host
