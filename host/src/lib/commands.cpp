#include "commands.h"

#include <cstdint>
#include <span>

#include "base64_decode.h"
#include "file_write.h"

namespace mirvane::host {
namespace {

// Names the kind of a value that should have been a string, as in "invalid type: integer `5`".
std::string describe_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    default:
      return "value";
  }
}

// Takes one named string argument, or says why it cannot.
bool take_string(std::string_view command, const CommandArgs& args, std::string_view key,
                 std::string& out, std::string& error) {
  auto reject = [&](const std::string& reason) {
    error = "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
            "`: " + reason;
    return false;
  };
  if (args.raw_bytes) {
    return reject("command " + std::string(command) + " expected a value for key " +
                  std::string(key) + " but the IPC call used a bytes payload");
  }
  const nlohmann::json* value = nullptr;
  if (args.json.is_object()) {
    if (auto it = args.json.find(key); it != args.json.end()) value = &*it;
  }
  if (!value) {
    return reject("command " + std::string(command) + " missing required key " + std::string(key));
  }
  if (!value->is_string()) {
    return reject("invalid type: " + describe_value(*value) + ", expected a string");
  }
  out = value->get<std::string>();
  return true;
}

CommandReply write_reply(const std::string& path, std::span<const std::uint8_t> bytes) {
  if (Status s = write_file_replacing(path, bytes); !s.ok()) {
    return CommandReply::failure("failed to write " + path + ": " + s.error);
  }
  return CommandReply::success();
}

CommandReply save_png(const CommandArgs& args) {
  std::string path, data, error;
  if (!take_string("save_png", args, "path", path, error) ||
      !take_string("save_png", args, "base64Data", data, error)) {
    return CommandReply::failure(error);
  }
  auto bytes = decode_base64_strict(data);
  if (!bytes) return CommandReply::failure("failed to decode image data: " + bytes.error);
  return write_reply(path, *bytes);
}

CommandReply save_text(const CommandArgs& args) {
  std::string path, content, error;
  if (!take_string("save_text", args, "path", path, error) ||
      !take_string("save_text", args, "content", content, error)) {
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
