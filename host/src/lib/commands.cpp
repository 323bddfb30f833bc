/*
 * Turns a named call from the page into a file write and one reply. The dispatcher picks a handler
 * by name; the handler pulls its path and then its payload out of the arguments, and hands the
 * resulting bytes to a shared write step. A missing or mistyped argument, or undecodable data,
 * ends the call before that step, so the disk is not touched. Nothing is kept between calls.
 */
#include "commands.h"

#include <cstdint>
#include <span>

#include "base64_decode.h"
#include "mirvane/io/file_write.h"

namespace mirvane::host {
namespace {

// Names the kind of a value that should have been a string, as in "invalid type: integer `5`".
std::string describeValue(const JsonValue& v) {
  switch (v.kind) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Boolean:
      return "boolean `" + std::string(v.text) + "`";
    case JsonKind::Number:
      // JSON has one number type, so the spelling decides: `5` is reported as an integer, while
      // `5.0` and `1e3` are reported as floating point.
      return (v.text.find_first_of(".eE") == std::string_view::npos ? "integer `"
                                                                    : "floating point `") +
             std::string(v.text) + "`";
    case JsonKind::Array:
      return "sequence";
    case JsonKind::Object:
      return "map";
    case JsonKind::String:
      break;
  }
  return "string";
}

// Takes one named string argument, or says why it cannot. The text stays where it is in the
// message unless it holds escapes, in which case it is unescaped into `storage`.
bool takeString(std::string_view command, const CommandArgs& args, std::string_view key,
                std::string_view& out, std::string& storage, std::string& error) {
  auto reject = [&](const std::string& reason) {
    error = "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
            "`: " + reason;
    return false;
  };
  // Tested before the lookup, since a bytes payload with no argument value would otherwise be
  // reported as a missing key.
  if (args.rawBytes) {
    return reject("command " + std::string(command) + " expected a value for key " +
                  std::string(key) + " but the IPC call used a bytes payload");
  }
  const auto index = args.value ? jsonMember(args.doc, *args.value, key) : std::nullopt;
  if (!index) {
    return reject("command " + std::string(command) + " missing required key " + std::string(key));
  }
  const JsonValue& value = args.doc.values[*index];
  if (value.kind != JsonKind::String) {
    return reject("invalid type: " + describeValue(value) + ", expected a string");
  }
  out = jsonString(value, storage);
  return true;
}

CommandReply writeReply(std::string_view path, std::span<const uint8_t> bytes) {
  const std::string p(path);
  if (Status s = writeFileReplacing(p, bytes); !s.ok()) {
    return CommandReply::failure("failed to write " + p + ": " + s.error);
  }
  return CommandReply::success();
}

CommandReply savePng(const CommandArgs& args) {
  std::string_view path, data;
  // Each argument has its own storage because its view may point into it; sharing one string would
  // let the second unescape overwrite the first.
  std::string pathStorage, dataStorage, error;
  if (!takeString("save_png", args, "path", path, pathStorage, error) ||
      !takeString("save_png", args, "base64Data", data, dataStorage, error)) {
    return CommandReply::failure(error);
  }
  // The whole payload is decoded before the write begins, so bad base64 leaves an earlier file at
  // the path as it was.
  auto bytes = decodeBase64Strict(data);
  if (!bytes) return CommandReply::failure("failed to decode image data: " + bytes.error);
  return writeReply(path, *bytes);
}

CommandReply saveText(const CommandArgs& args) {
  std::string_view path, content;
  std::string pathStorage, contentStorage, error;
  if (!takeString("save_text", args, "path", path, pathStorage, error) ||
      !takeString("save_text", args, "content", content, contentStorage, error)) {
    return CommandReply::failure(error);
  }
  // The view's bytes are passed on uncopied, with no terminator or newline added; the storage
  // behind them lives until the write returns.
  return writeReply(path, {reinterpret_cast<const uint8_t*>(content.data()), content.size()});
}

}  // namespace

// Names match exactly, case included: `Save_png` is answered "Command Save_png not found".
CommandReply dispatchCommand(std::string_view command, const CommandArgs& args) {
  if (command == "save_png") return savePng(args);
  if (command == "save_text") return saveText(args);
  return CommandReply::failure("Command " + std::string(command) + " not found");
}

}  // namespace mirvane::host
