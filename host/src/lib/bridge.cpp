#include "bridge.h"

#include "app_config.h"

namespace mirvane::host {
namespace {

constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.top !== window || 'mirvaneHost' in window) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.mirvane;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  // Every call settles exactly once: with the reply's value, or rejected with its error text.
  const call = (message) => new Promise((resolve) => resolve(post(JSON.stringify(message))))
      .then((text) => {
        const reply = JSON.parse(text);
        if (reply.ok) return reply.value;
        throw reply.error;
      });
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const freeze = Object.freeze;
  const host = freeze({
    core: freeze({
      invoke(command, args) {
        const message = { kind: 'invoke', command: String(command) };
        if (isBytes(args)) message.raw = true;
        else message.args = args === undefined ? {} : args;
        return call(message);
      },
    }),
    dialog: freeze({
      save(options) { return call({ kind: 'dialog.save', options: options ?? {} }); },
    }),
  });
  Object.defineProperty(window, 'mirvaneHost', { value: host, enumerable: true });
})();
)JS";

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kInvalidMessage = "invalid bridge message";

// The text of member `key` of the object at `index` when it is a string.
std::optional<std::string_view> string_member(const JsonDoc& doc, std::size_t index,
                                              std::string_view key, std::string& storage) {
  const auto member = json_member(doc, index, key);
  if (!member || doc.values[*member].kind != JsonKind::String) return std::nullopt;
  return json_string(doc.values[*member], storage);
}

// {"kind":"invoke","command":name, "args":value} or, for arguments handed over as bytes,
// {"kind":"invoke","command":name,"raw":true}.
std::variant<BridgeRequest, std::string> invoke_request(JsonDoc doc) {
  std::string storage;
  const auto command = string_member(doc, 0, "command", storage);
  if (!command) return std::string(kInvalidMessage);
  // Facility operations other than the save dialog are not offered to the page.
  if (command->starts_with(kPluginPrefix)) {
    return BridgeRequest{RefusedRequest{std::string(*command)}};
  }
  InvokeRequest request;
  request.command = std::string(*command);
  if (const auto raw = json_member(doc, 0, "raw")) {
    if (doc.values[*raw].kind != JsonKind::Boolean) return std::string(kInvalidMessage);
    request.args.raw_bytes = json_true(doc.values[*raw]);
  }
  if (!request.args.raw_bytes) request.args.value = json_member(doc, 0, "args");
  request.args.doc = std::move(doc);
  return BridgeRequest{std::move(request)};
}

// {"kind":"dialog.save","options":{"defaultPath":text,"filters":[{"name":text,
// "extensions":[text...]}...]}}; members of other types are left out.
SaveDialogRequest save_dialog_request(const JsonDoc& doc) {
  SaveDialogRequest request;
  const auto options = json_member(doc, 0, "options");
  if (!options) return request;
  std::string storage;
  if (auto path = string_member(doc, *options, "defaultPath", storage)) {
    request.default_path = std::string(*path);
  }
  const auto filters = json_member(doc, *options, "filters");
  if (!filters) return request;
  for (std::size_t f : json_elements(doc, *filters)) {
    if (doc.values[f].kind != JsonKind::Object) continue;
    FileFilter filter;
    if (auto name = string_member(doc, f, "name", storage)) filter.name = std::string(*name);
    if (auto extensions = json_member(doc, f, "extensions")) {
      for (std::size_t e : json_elements(doc, *extensions)) {
        if (doc.values[e].kind != JsonKind::String) continue;
        const std::string_view ext = json_string(doc.values[e], storage);
        if (!ext.empty()) filter.extensions.emplace_back(ext);
      }
    }
    request.filters.push_back(std::move(filter));
  }
  return request;
}

}  // namespace

std::string_view bridge_script() {
  return kScript;
}

std::variant<BridgeRequest, std::string> parse_bridge_message(std::string_view message) {
  auto doc = parse_json(message);
  if (!doc) return std::string(kInvalidMessage);
  std::string storage;
  const auto kind = string_member(*doc, 0, "kind", storage);
  if (!kind) return std::string(kInvalidMessage);
  if (*kind == "invoke") return invoke_request(std::move(*doc));
  if (*kind == "dialog.save") return BridgeRequest{save_dialog_request(*doc)};
  return BridgeRequest{RefusedRequest{std::string(*kind)}};
}

CommandReply handle_request(const InvokeRequest& request) {
  return dispatch_command(request.command, request.args);
}

CommandReply handle_request(const RefusedRequest& request) {
  return CommandReply::failure("Command " + request.operation + " not allowed by ACL");
}

std::string encode_reply(const CommandReply& reply) {
  nlohmann::json out = reply.ok ? nlohmann::json{{"ok", true}, {"value", reply.value}}
                                : nlohmann::json{{"ok", false}, {"error", reply.error}};
  // Paths are the user's bytes and need not be valid UTF-8; never fail on them.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string with_default_extension(const std::string& path, std::string_view extension) {
  if (extension.empty()) return path;
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string::npos
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
  if (name.empty()) return path;
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && dot + 1 < name.size()) return path;
  return path + (name.back() == '.' ? "" : ".") + std::string(extension);
}

std::string save_dialog_path(const SaveDialogRequest& request, const std::string& chosen) {
  std::string_view extension;
  if (!request.filters.empty() && !request.filters.front().extensions.empty()) {
    extension = request.filters.front().extensions.front();
  }
  return with_default_extension(chosen, extension);
}

CommandReply save_dialog_reply(const SaveDialogRequest& request,
                               const std::optional<std::string>& chosen) {
  if (!chosen) return CommandReply::success(nullptr);
  return CommandReply::success(save_dialog_path(request, *chosen));
}

SaveChoice check_save_choice(const std::string& chosen, const std::string& path,
                             bool path_exists) {
  if (!is_utf8(path)) return SaveChoice::RefuseNotUtf8;
  if (path != chosen && path_exists) return SaveChoice::AskToReplace;
  return SaveChoice::Use;
}

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  const std::string_view rest = uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string_view app_uri_path(std::string_view uri) {
  return is_app_uri(uri) ? uri.substr(kOrigin.size()) : std::string_view();
}

}  // namespace mirvane::host
