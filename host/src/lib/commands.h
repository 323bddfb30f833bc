#pragma once
// The page's file-writing commands and the dispatcher that routes a call to them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mirvane/io/json_read.h"

namespace mirvane::host {

// The arguments of one call: a value of the message they came in (normally an object of named
// arguments, read in place from the message's text), or raw bytes, which carry no named ones.
struct CommandArgs {
  JsonDoc doc;
  std::optional<size_t> value;  // index into doc.values; none when the call had no arguments
  bool rawBytes = false;
};

// What a call resolves with: null (both commands, a cancelled dialog), a yes or no (the
// question about replacing files) or a text (the path the dialog chose).
using ReplyValue = std::variant<std::nullptr_t, bool, std::string>;

// Exactly one reply per call: success carries its value, failure the error text the page's
// promise rejects with.
struct CommandReply {
  bool ok = false;
  ReplyValue value;
  std::string error;

  static CommandReply success(ReplyValue v = nullptr) { return {true, std::move(v), {}}; }
  static CommandReply failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

// Runs `save_png` (path, base64Data) or `save_text` (path, content) on the calling thread.
// Unknown names are answered "Command {name} not found".
CommandReply dispatchCommand(std::string_view command, const CommandArgs& args);

}  // namespace mirvane::host
