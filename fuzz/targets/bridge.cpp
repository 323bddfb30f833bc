// Any message the page could post: parsed, answered, and the answer encoded as the page reads it.
// Invocations run through the dispatcher with their paths moved into the scratch folder.
#include "bridge.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "scratch.h"

namespace {

using namespace mirvane::host;
using fuzz::check;

// The reply text must parse, say the same as the reply it came from, and be the bytes that
// nlohmann's writer makes of it (U+FFFD for ill-formed UTF-8).
void checkEncoded(const CommandReply& reply) {
  const std::string encoded = encodeReply(reply);
  const auto text = nlohmann::json::parse(encoded, nullptr, false);
  check(text.is_object() && text.contains("ok") && text["ok"].is_boolean());
  check(text["ok"].get<bool>() == reply.ok);
  check(reply.ok ? text.contains("value") : text["error"].is_string());
  nlohmann::json reference{{"ok", reply.ok}};
  if (reply.ok) {
    reference["value"] = std::visit([](const auto& v) { return nlohmann::json(v); }, reply.value);
  } else {
    reference["error"] = reply.error;
  }
  check(encoded == reference.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The message as nlohmann read it, for the arguments the command should have used.
const nlohmann::json* gMessage = nullptr;

void answer(const InvokeRequest& request) {
  const CommandReply reply = handleRequest(request);
  const nlohmann::json* args = nullptr;
  if (gMessage != nullptr && gMessage->is_object()) {
    if (auto it = gMessage->find("args"); it != gMessage->end()) args = &*it;
  }
  const nlohmann::json none;
  fuzz::checkCommand(request.command, reply.ok, reply.error,
                     fuzz::stringMember(args ? *args : none, "content"),
                     fuzz::stringMember(args ? *args : none, "base64Data"));
  checkEncoded(reply);
}

void answer(const SaveDialogRequest& request) {
  const CommandReply cancelled = saveDialogReply(request, std::nullopt);
  check(cancelled.ok && std::holds_alternative<std::nullptr_t>(cancelled.value));
  checkEncoded(cancelled);
  const std::string chosen = "/home/user/sheets/hero";
  const CommandReply saved = saveDialogReply(request, chosen);
  const auto* path = std::get_if<std::string>(&saved.value);
  check(saved.ok && path != nullptr && path->starts_with(chosen));
  checkEncoded(saved);
}

// The check reads the file system, which the fuzzer leaves alone: the same paths with nothing
// there to lose always write.
void answer(const WritesRequest& request) {
  std::vector<PlannedFile> planned;
  for (const std::string& path : request.paths) planned.push_back({path, std::nullopt});
  check(judgeWrites(planned, "", OpenImage{request.image, {}}).kind == WritesVerdict::Kind::Write);
}

void answer(const RefusedRequest& request) {
  const CommandReply reply = handleRequest(request);
  check(!reply.ok && !reply.error.empty());
  checkEncoded(reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const auto independent = fuzz::readJsonBothWays(message);
  gMessage = independent ? &*independent : nullptr;
  auto parsed = parseBridgeMessage(message);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    check(!error->empty());
    return 0;
  }
  // A message nlohmann refuses is either refused by both readers (checked while reading it) or
  // one it cannot hold, such as a number beyond a double's range: nothing to compare it with.
  if (!independent) return 0;
  std::visit([](const auto& request) { answer(request); }, std::get<BridgeRequest>(parsed));
  return 0;
}
