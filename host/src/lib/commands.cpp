#include "commands.h"

#include <cstdint>
#include <span>

#include "base64_decode.h"
#include "file_write.h"

namespace mirvane::host {
namespace {

// Names the kind of a value that should have been a string, as in "invalid type: integer `5`".
std::string describe_value(const JsonValue& v) {
  switch (v.kind) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Boolean:
      return "boolean `" + std::string(v.text) + "`";
    case JsonKind::Number:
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
bool take_string(std::string_view command, const CommandArgs& args, std::string_view key,
                 std::string_view& out, std::string& storage, std::string& error) {
  auto reject = [&](const std::string& reason) {
    error = "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
            "`: " + reason;
    return false;
  };
  if (args.raw_bytes) {
    return reject("command " + std::string(command) + " expected a value for key " +
                  std::string(key) + " but the IPC call used a bytes payload");
  }
  const auto index = args.value ? json_member(args.doc, *args.value, key) : std::nullopt;
  if (!index) {
    return reject("command " + std::string(command) + " missing required key " + std::string(key));
  }
  const JsonValue& value = args.doc.values[*index];
  if (value.kind != JsonKind::String) {
    return reject("invalid type: " + describe_value(value) + ", expected a string");
  }
  out = json_string(value, storage);
  return true;
}

CommandReply write_reply(std::string_view path, std::span<const std::uint8_t> bytes) {
  const std::string p(path);
  if (Status s = write_file_replacing(p, bytes); !s.ok()) {
    return CommandReply::failure("failed to write " + p + ": " + s.error);
  }
  return CommandReply::success();
}

CommandReply save_png(const CommandArgs& args) {
  std::string_view path, data;
  std::string path_storage, data_storage, error;
  if (!take_string("save_png", args, "path", path, path_storage, error) ||
      !take_string("save_png", args, "base64Data", data, data_storage, error)) {
    return CommandReply::failure(error);
  }
  auto bytes = decode_base64_strict(data);
  if (!bytes) return CommandReply::failure("failed to decode image data: " + bytes.error);
  return write_reply(path, *bytes);
}

CommandReply save_text(const CommandArgs& args) {
  std::string_view path, content;
  std::string path_storage, content_storage, error;
  if (!take_string("save_text", args, "path", path, path_storage, error) ||
      !take_string("save_text", args, "content", content, content_storage, error)) {
    return CommandReply::failure(error);
  }
  return write_reply(path, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
}

}  // namespace

CommandReply dispatch_command(std::string_view command, const CommandArgs& args) {
  if (command == "save_png") return save_png(args);
  if (command == "save_text") return save_text(args);
  return CommandReply::failure("Command " + std::string(command) + " not found");
}

}  // namespace mirvane::host
