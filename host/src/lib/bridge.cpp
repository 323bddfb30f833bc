#include "bridge.h"

#include <limits>
#include <new>

#include "app_config.h"
#include "mirvane/json_writer.h"

namespace mirvane::host {
namespace {

constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.top !== window || 'mirvaneHost' in window) return;
  // WebKit's handler answers each post; WebView2's channel answers with message events.
  const webkit = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.mirvane;
  const webview = !webkit && window.chrome && window.chrome.webview;
  if (!webkit && !webview) return;
  // A message is its JSON text, posted in pieces of at most 1 MiB, each a string framed
  // "<id>:<index>/<count>:": the web view passes many small strings several times faster than
  // one huge one (a PNG is tens of MB of text), and the frame ties each piece to its message.
  // A piece never ends between the two halves of a surrogate pair, which would not survive
  // the trip as text.
  // The text comes as parts to be joined (see messageParts), and is cut as if joined.
  const PIECE = 1 << 20;
  const lengthOf = (parts) => parts.reduce((sum, part) => sum + part.length, 0);
  const codeAt = (parts, at) => {
    for (const part of parts) {
      if (at < part.length) return part.charCodeAt(at);
      at -= part.length;
    }
    return NaN;
  };
  const sliceOf = (parts, from, to) => {
    let out = '';
    let base = 0;
    for (const part of parts) {
      const end = base + part.length;
      if (end > from && base < to) out += part.slice(Math.max(0, from - base), Math.min(part.length, to - base));
      base = end;
      if (base >= to) break;
    }
    return out;
  };
  const pieceEnds = (parts) => {
    const length = lengthOf(parts);
    const ends = [];
    let at = 0;
    do {
      let end = Math.min(length, at + PIECE);
      const last = codeAt(parts, end - 1);
      if (end < length && last >= 0xd800 && last <= 0xdbff) end--;
      ends.push(end);
      at = end;
    } while (at < length);
    return ends;
  };
  const framed = (id, parts) => {
    const ends = pieceEnds(parts);
    return ends.map((end, i) => `${id}:${i}/${ends.length}:` + sliceOf(parts, i ? ends[i - 1] : 0, end));
  };
  // A message's JSON text, as parts whose join is exactly JSON.stringify's text. A long string
  // argument that needs no escaping (a file's base64) stands as it is: JSON.stringify would
  // scan and copy it once more. Arguments of other shapes go through JSON.stringify whole.
  const LONG = 1 << 16;
  const plain = /^[A-Za-z0-9+/=]*$/;
  const scalar = (v) => v === null || typeof v === 'string' || typeof v === 'boolean' ||
      (typeof v === 'number' && Number.isFinite(v));
  const messageParts = (message) => {
    const args = message.args;
    const keys = Object.keys(message);
    const simple = keys.length === 3 && keys[2] === 'args' && args !== null && typeof args === 'object' &&
        Object.getPrototypeOf(args) === Object.prototype && Object.values(args).every(scalar);
    const long = (v) => typeof v === 'string' && v.length >= LONG && plain.test(v);
    if (!simple || !Object.values(args).some(long)) return [JSON.stringify(message)];
    const parts = [`{${JSON.stringify(keys[0])}:${JSON.stringify(message[keys[0]])},` +
        `${JSON.stringify(keys[1])}:${JSON.stringify(message[keys[1]])},"args":{`];
    Object.keys(args).forEach((key, i) => {
      const head = `${i ? ',' : ''}${JSON.stringify(key)}:`;
      const v = args[key];
      if (long(v)) parts.push(`${head}"`, v, '"');
      else parts.push(head + JSON.stringify(v));
    });
    parts.push('}}');
    return parts;
  };
  let lastId = 0;
  let send;
  if (webkit) {
    // Pieces answer null and the last one the message's reply; a piece the host could not take
    // is answered with the reply that ends the call. A message's pieces are posted at once (the
    // channel keeps their order; waiting for each answer would leave the host idle between
    // pieces), and messages one after another, so that pieces of two never mix; replies may
    // come back in any order.
    const post = webkit.postMessage.bind(webkit);
    let sending = Promise.resolve();
    send = (parts) => {
      const id = ++lastId;
      const sent = sending.then(() => ({ replies: framed(id, parts).map((piece) => post(piece)) }));
      sending = sent.then(() => {}, () => {});
      return sent.then(async ({ replies }) => {
        // Answers after the one that ends the call are not awaited: keep their failures quiet.
        for (const reply of replies) reply.catch(() => {});
        for (const reply of replies) {
          const value = await reply;
          if (value !== null) return value;
        }
        return null;
      });
    };
  } else {
    // Every piece is posted at once, so that pieces of two messages never mix; the reply is
    // "<id>:" followed by its text, and settles the message with that id once.
    const waiting = new Map();
    webview.addEventListener('message', (event) => {
      const data = event.data;
      if (typeof data !== 'string') return;
      const colon = data.indexOf(':');
      const settle = colon > 0 && waiting.get(data.slice(0, colon));
      if (!settle) return;
      waiting.delete(data.slice(0, colon));
      settle(data.slice(colon + 1));
    });
    send = (parts) => new Promise((resolve) => {
      const id = String(++lastId);
      const pieces = framed(id, parts);
      waiting.set(id, resolve);
      try {
        for (const piece of pieces) webview.postMessage(piece);
      } catch (error) {
        waiting.delete(id);
        throw error;
      }
    });
  }
  // Every call settles exactly once: with the reply's value, or rejected with its error text.
  const call = (message) => new Promise((resolve) => resolve(send(messageParts(message))))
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
      confirmWrites(options) { return call({ kind: 'dialog.confirmWrites', options: options ?? {} }); },
    }),
  });
  Object.defineProperty(window, 'mirvaneHost', { value: host, enumerable: true });
})();
)JS";

constexpr std::string_view kInvalidMessage = "invalid bridge message";

// The message kinds the page may send; any other kind names an operation it is not granted.
constexpr std::string_view kInvokeKind = "invoke";
constexpr std::string_view kSaveDialogKind = "dialog.save";
constexpr std::string_view kConfirmWritesKind = "dialog.confirmWrites";

// The text of member `key` of the object at `index` when it is a string.
std::optional<std::string_view> stringMember(const JsonDoc& doc, size_t index, std::string_view key,
                                             std::string& storage) {
  // A missing member and one of another type both give none. The view may point into `storage`,
  // which the next call with the same `storage` can overwrite, so callers copy the text out first.
  const auto member = jsonMember(doc, index, key);
  if (!member || doc.values[*member].kind != JsonKind::String) return std::nullopt;
  return jsonString(doc.values[*member], storage);
}

// The "raw" member: false when absent, none when it is not a boolean.
std::optional<bool> rawFlag(const JsonDoc& doc) {
  const auto raw = jsonMember(doc, 0, "raw");
  if (!raw) return false;
  if (doc.values[*raw].kind != JsonKind::Boolean) return std::nullopt;
  return jsonTrue(doc.values[*raw]);
}

// {"kind":"invoke","command":name,"args":value} or, for arguments handed over as bytes,
// {"kind":"invoke","command":name,"raw":true}. Any command name is taken: the dispatcher
// answers those it does not know.
std::variant<BridgeRequest, std::string> invokeRequest(JsonDoc doc) {
  std::string storage;
  const auto command = stringMember(doc, 0, "command", storage);
  const auto raw = rawFlag(doc);
  // `!raw` tests whether the flag could be read, not its value: a message without "raw", or with
  // false, passes here.
  if (!command || !raw) return std::string(kInvalidMessage);
  InvokeRequest request;
  request.command = std::string(*command);
  request.args.rawBytes = *raw;
  // The member is looked up before `doc` is moved away, and is kept as an index so that it still
  // holds in the moved document. A bytes call leaves it empty even if the message has "args" as
  // well.
  if (!*raw) request.args.value = jsonMember(doc, 0, "args");
  request.args.doc = std::move(doc);
  return BridgeRequest{std::move(request)};
}

// {"name":text,"extensions":[text...]}; members of other types, and empty extensions, are left
// out.
FileFilter fileFilter(const JsonDoc& doc, size_t index, std::string& storage) {
  FileFilter filter;
  if (auto name = stringMember(doc, index, "name", storage)) filter.name = std::string(*name);
  const auto extensions = jsonMember(doc, index, "extensions");
  if (!extensions) return filter;
  for (size_t e : jsonElements(doc, *extensions)) {
    if (doc.values[e].kind != JsonKind::String) continue;
    // `storage` is shared with the name and the other extensions; each text is copied into the
    // filter before the next one is read.
    const std::string_view ext = jsonString(doc.values[e], storage);
    if (!ext.empty()) filter.extensions.emplace_back(ext);
  }
  return filter;
}

// {"kind":"dialog.save","options":{"defaultPath":text,"filters":[filter...]}}; members of
// other types are left out.
SaveDialogRequest saveDialogRequest(const JsonDoc& doc) {
  SaveDialogRequest request;
  const auto options = jsonMember(doc, 0, "options");
  // Without options the request is still valid: a dialog with no default path and no filters.
  if (!options) return request;
  std::string storage;
  if (auto path = stringMember(doc, *options, "defaultPath", storage)) {
    request.defaultPath = std::string(*path);
  }
  const auto filters = jsonMember(doc, *options, "filters");
  if (!filters) return request;
  for (size_t f : jsonElements(doc, *filters)) {
    // An object without usable members still adds a filter, so a filter in the list may have no
    // extensions; saveDialogPath checks for that.
    if (doc.values[f].kind == JsonKind::Object)
      request.filters.push_back(fileFilter(doc, f, storage));
  }
  return request;
}

// {"kind":"dialog.confirmWrites","options":{"paths":[text...],"image":text}}. Every path must be
// a string: a path left out would be written unchecked. An image that is not a string is none.
std::variant<BridgeRequest, std::string> writesRequest(const JsonDoc& doc) {
  WritesRequest request;
  const auto options = jsonMember(doc, 0, "options");
  const auto paths = options ? jsonMember(doc, *options, "paths") : std::nullopt;
  if (!paths || doc.values[*paths].kind != JsonKind::Array) return std::string(kInvalidMessage);
  std::string storage;
  for (size_t p : jsonElements(doc, *paths)) {
    if (doc.values[p].kind != JsonKind::String) return std::string(kInvalidMessage);
    request.paths.emplace_back(jsonString(doc.values[p], storage));
  }
  if (auto image = stringMember(doc, *options, "image", storage)) {
    request.image = std::string(*image);
  }
  return BridgeRequest{std::move(request)};
}

// The decimal number at the front of `text` up to `end`, which is taken off with it; none when
// there is no digit there, it does not fit, or `end` does not follow.
std::optional<uint64_t> takeNumber(std::string_view& text, char end) {
  uint64_t n = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With n at
    // 1844674407370955161 a digit 5 gives exactly the largest value and is taken, while for a
    // digit 6 the bound drops to 1844674407370955160 and the number is refused.
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  // The size is compared before `text[i]` is read. `text` is changed only on success: "7:0/2:abc"
  // with ':' gives 7 and leaves "0/2:abc".
  if (i == 0 || i == text.size() || text[i] != end) return std::nullopt;
  text.remove_prefix(i + 1);
  return n;
}

}  // namespace

InboxStep takeBridgePiece(BridgeInbox& inbox, std::string_view piece) {
  InboxStep step;
  std::string_view body = piece;
  // Each header field is read only if the one before it was found, and what remains in `body` is
  // the piece's own text, colons included. "7:1/3:abc" gives id 7, index 1, count 3 and body
  // "abc". The id goes into the step at once, so a Broken piece can still be answered by its
  // number.
  step.id = takeNumber(body, ':');
  const auto index = step.id ? takeNumber(body, '/') : std::nullopt;
  const auto count = index ? takeNumber(body, ':') : std::nullopt;
  // This also refuses a count of 0, as no index is below it.
  const bool framed = count && *index < *count;
  const bool starts = framed && *index == 0;
  // An idle inbox has `next` 0 and so continues nothing. Once a message has been dropped, its
  // remaining pieces are therefore Broken too, until a piece at index 0 begins a new one.
  const bool continues = framed && inbox.next != 0 && *step.id == inbox.id &&
                         *index == inbox.next && *count == inbox.count;
  // A starting piece replaces whatever was kept, so the old text must not count towards its limit.
  const uint64_t kept = starts ? 0 : inbox.text.size();
  // The length is checked before anything is appended, so the inbox never holds more than
  // kMaxJsonBytes. The step returned here keeps its default kind, Broken.
  if (!(starts || continues) || kept + body.size() > kMaxJsonBytes) {
    inbox = BridgeInbox{};
    return step;
  }
  if (starts) inbox = BridgeInbox{*step.id, 0, *count, std::string()};
  try {
    inbox.text.append(body);
  } catch (const std::bad_alloc&) {
    // Dropping the partial text gives its memory back, and the caller gets a Broken step rather
    // than an exception.
    inbox = BridgeInbox{};
    return step;
  }
  // The sum cannot overflow, because the index is below the count. With a count of 3, indexes 0
  // and 1 give More and set `next` to 1 and 2, and index 2 completes the message.
  if (*index + 1 < *count) {
    inbox.next = *index + 1;
    step.kind = InboxStep::Kind::More;
    return step;
  }
  step.kind = InboxStep::Kind::Whole;
  step.message = std::move(inbox.text);
  // A moved-from string has no specified content, so the whole inbox is reset before the next
  // message.
  inbox = BridgeInbox{};
  return step;
}

// The id is written in decimal, as the script's map of waiting calls has it. The script splits at
// the first colon, so those in the JSON do no harm: a null success for id 7 reads
// `7:{"ok":true,"value":null}`.
std::string framedReply(uint64_t id, const CommandReply& reply) {
  return std::to_string(id) + ":" + encodeReply(reply);
}

std::string_view bridgeScript() {
  return kScript;
}

std::variant<BridgeRequest, std::string> parseBridgeMessage(std::string_view message) try {
  auto doc = parseJson(message);
  if (!doc) return std::string(kInvalidMessage);
  std::string storage;
  const auto kind = stringMember(*doc, 0, "kind", storage);
  if (!kind) return std::string(kInvalidMessage);
  if (*kind == kInvokeKind) return invokeRequest(std::move(*doc));
  if (*kind == kSaveDialogKind) return BridgeRequest{saveDialogRequest(*doc)};
  if (*kind == kConfirmWritesKind) return writesRequest(*doc);
  return BridgeRequest{RefusedRequest{std::string(*kind)}};
} catch (const std::bad_alloc&) {
  return std::string("out of memory");
}

CommandReply handleRequest(const InvokeRequest& request) {
  // The one exception the commands can meet (a buffer for a huge file) must not end the process.
  try {
    return dispatchCommand(request.command, request.args);
  } catch (const std::bad_alloc&) {
    return CommandReply::failure("out of memory");
  }
}

CommandReply handleRequest(const RefusedRequest& request) {
  return CommandReply::failure("Command " + request.operation + " not allowed by ACL");
}

namespace {

// The UTF-8 in `text`, with each ill-formed part replaced by U+FFFD: a byte that cannot start
// a sequence, or the longest start of a sequence that the next byte (or the end) breaks off; that
// next byte is read again on its own.
std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The sequence's length and the range of its second byte, which rules out overlong forms,
    // surrogates and code points past U+10FFFF.
    size_t length = 1;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else if (lead >= 0x80) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    size_t end = i + 1;
    for (; end < i + length && end < text.size(); ++end) {
      const auto c = static_cast<unsigned char>(text[end]);
      if (c < low || c > high) break;
      low = 0x80;
      high = 0xBF;
    }
    if (end == i + length) {
      out.append(text.substr(i, length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i = end;
  }
  return out;
}

void appendText(std::string& out, std::string_view text) {
  json::appendEscaped(out, validUtf8(text));
}

}  // namespace

std::string encodeValue(const ReplyValue& value) {
  std::string out;
  if (const auto* text = std::get_if<std::string>(&value)) {
    appendText(out, *text);
  } else if (const auto* yes = std::get_if<bool>(&value)) {
    out = *yes ? "true" : "false";
  } else {
    out = "null";
  }
  return out;
}

std::string encodeReply(const CommandReply& reply) {
  std::string out;
  if (reply.ok) {
    out = R"({"ok":true,"value":)" + encodeValue(reply.value);
  } else {
    out = R"({"error":)";
    appendText(out, reply.error);
    out += R"(,"ok":false)";
  }
  out += '}';
  return out;
}

// The last folder separator of `path`: on Windows `\` as well as `/` (the dialog writes `\`), so
// that a dot in a folder's name is never taken for the file's extension.
namespace {
size_t lastSeparator(std::string_view path) {
#ifdef _WIN32
  return path.find_last_of("/\\");
#else
  return path.rfind('/');
#endif
}
}  // namespace

std::string withDefaultExtension(const std::string& path, std::string_view extension) {
  if (extension.empty()) return path;
  const auto slash = lastSeparator(path);
  const std::string_view name = slash == std::string::npos
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
  if (name.empty()) return path;
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && dot + 1 < name.size()) return path;
  return path + (name.back() == '.' ? "" : ".") + std::string(extension);
}

std::string saveDialogPath(const SaveDialogRequest& request, const std::string& chosen) {
  std::string_view extension;
  // Without a first filter, or without an extension in it, `extension` stays empty and the chosen
  // path is returned unchanged.
  if (!request.filters.empty() && !request.filters.front().extensions.empty()) {
    extension = request.filters.front().extensions.front();
  }
  return withDefaultExtension(chosen, extension);
}

CommandReply saveDialogReply(const SaveDialogRequest& request,
                             const std::optional<std::string>& chosen) {
  // Cancelling is a success with null, so the page's promise resolves instead of rejecting.
  if (!chosen) return CommandReply::success(nullptr);
  return CommandReply::success(saveDialogPath(request, *chosen));
}

SaveChoice checkSaveChoice(const std::string& chosen, const std::string& path, bool pathExists) {
  // The encoding comes first, so the user is not asked about replacing a file that would be
  // refused anyway.
  if (!isUtf8(path)) return SaveChoice::RefuseNotUtf8;
  // `pathExists` is about `path`, not `chosen`. If "/tmp/pic" was chosen and became
  // "/tmp/pic.png", an existing file there is asked about; if "/tmp/pic.png" itself was chosen, it
  // is used directly.
  if (path != chosen && pathExists) return SaveChoice::AskToReplace;
  return SaveChoice::Use;
}

bool isAppUri(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  const std::string_view rest = uri.substr(kOrigin.size());
  // A matching prefix is not enough: the origin followed by ".example" or a port begins with the
  // same text but is a different origin. Only the end of the URI or the start of a path, query or
  // fragment may follow.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string_view appUriPath(std::string_view uri) {
  // The result is a view into `uri` and keeps any query and fragment. It is empty both for the
  // bare origin and for a foreign URI; isAppUri tells the two apart.
  return isAppUri(uri) ? uri.substr(kOrigin.size()) : std::string_view();
}

}  // namespace mirvane::host
