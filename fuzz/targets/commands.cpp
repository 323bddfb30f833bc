// The command dispatcher on its own: the command name, a newline, then the arguments as JSON
// (text that is not JSON stands for a bytes payload). Every path is moved into the scratch folder.
#include "commands.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view command = input.substr(0, newline);
  const std::string_view rest =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  mirvane::host::CommandArgs args;
  args.json = nlohmann::json::parse(rest, nullptr, /*allow_exceptions=*/false);
  if (args.json.is_discarded()) {
    args.json = nullptr;
    args.raw_bytes = true;
  }
  fuzz::runCommand<mirvane::host::CommandArgs, mirvane::host::CommandReply>(
      command, args, [&] { return mirvane::host::dispatch_command(command, args); });
  return 0;
}
