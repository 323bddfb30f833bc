// The command dispatcher on its own: the command name, a newline, then the arguments as JSON
// (none when nothing follows; text that is not JSON stands for a bytes payload). Every write
// lands in the scratch folder (scratch.cpp).
#include "commands.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mirvane/io/json_read.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirvane::host;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view command = input.substr(0, newline);
  const std::string_view rest =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  CommandArgs args;
  if (!rest.empty()) {
    if (auto doc = parseJson(rest)) {
      args.doc = std::move(*doc);
      args.value = 0;
    } else {
      args.rawBytes = true;
    }
  }
  const auto independent = fuzz::readJsonBothWays(rest.empty() ? "null" : rest);
  const nlohmann::json none;
  const nlohmann::json& parsed = independent ? *independent : none;

  const CommandReply reply = dispatchCommand(command, args);
  fuzz::checkCommand(command, reply.ok, reply.error, fuzz::stringMember(parsed, "content"),
                     fuzz::stringMember(parsed, "base64Data"));
  return 0;
}
