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

}  // namespace

std::string_view bridge_script() {
  return kScript;
}

std::variant<BridgeRequest, std::string> parse_bridge_message(std::string_view message) {
  using nlohmann::json;
  // Not const: the arguments (a whole PNG as base64 text) are moved out, not copied.
  json msg = json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!msg.is_object() || !msg.contains("kind") || !msg["kind"].is_string()) {
    return std::string("invalid bridge message");
  }
  const std::string kind = msg["kind"].get<std::string>();
  if (kind == "invoke") {
    if (!msg.contains("command") || !msg["command"].is_string()) {
      return std::string("invalid bridge message");
    }
    std::string command = msg["command"].get<std::string>();
    // Facility operations other than the save dialog are not offered to the page.
    if (command.starts_with(kPluginPrefix)) return BridgeRequest{RefusedRequest{command}};
    CommandArgs args;
    if (msg.value("raw", false)) {
      args.raw_bytes = true;
    } else if (auto it = msg.find("args"); it != msg.end()) {
      args.json = std::move(*it);
    }
    return BridgeRequest{InvokeRequest{std::move(command), std::move(args)}};
  }
  if (kind == "dialog.save") {
    SaveDialogRequest request;
    const json options = msg.value("options", json::object());
    if (options.is_object()) {
      if (auto it = options.find("defaultPath"); it != options.end() && it->is_string()) {
        request.default_path = it->get<std::string>();
      }
      if (auto it = options.find("filters"); it != options.end() && it->is_array()) {
        for (const json& f : *it) {
          if (!f.is_object()) continue;
          FileFilter filter;
          if (auto n = f.find("name"); n != f.end() && n->is_string()) filter.name = *n;
          if (auto e = f.find("extensions"); e != f.end() && e->is_array()) {
            for (const json& ext : *e) {
              if (ext.is_string() && !ext.get<std::string>().empty()) {
                filter.extensions.push_back(ext.get<std::string>());
              }
            }
          }
          request.filters.push_back(std::move(filter));
        }
      }
    }
    return BridgeRequest{std::move(request)};
  }
  return BridgeRequest{RefusedRequest{kind}};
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

CommandReply save_dialog_reply(const SaveDialogRequest& request,
                               const std::optional<std::string>& chosen) {
  if (!chosen) return CommandReply::success(nullptr);
  std::string_view extension;
  if (!request.filters.empty() && !request.filters.front().extensions.empty()) {
    extension = request.filters.front().extensions.front();
  }
  return CommandReply::success(with_default_extension(*chosen, extension));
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
