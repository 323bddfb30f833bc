#pragma once
// The protocol between the page's `window.mirvaneHost` and the host: the script installed before
// the page's own, the messages it posts, and the replies that settle its promises.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands.h"
#include "write_check.h"

namespace mirvane::host {

// Name of the script message handler the bridge script posts to.
inline constexpr std::string_view kBridgeHandlerName = "mirvane";

// The page-side script, run in the top frame before any script of the page.
std::string_view bridgeScript();

struct InvokeRequest {
  std::string command;
  CommandArgs args;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct SaveDialogRequest {
  std::string defaultPath;  // may be empty or name a folder too
  std::vector<FileFilter> filters;
};

// A message of a kind other than the two the page may send: an operation outside what the page
// may call, answered "Command {operation} not allowed by ACL".
struct RefusedRequest {
  std::string operation;
};

// {"kind":"dialog.confirmWrites","options":{"paths":[text...],"image":text}}, sent once an
// export's paths are known and before its first write. Answered true when it may write, false
// when the user declined to replace files, or with a refusal's text (checkWrites).
using BridgeRequest = std::variant<InvokeRequest, SaveDialogRequest, RefusedRequest, WritesRequest>;

// Parses one message from the bridge script; an error text for a message it could not have sent.
// Never throws. An InvokeRequest reads its arguments in place: `message` must outlive it.
std::variant<BridgeRequest, std::string> parseBridgeMessage(std::string_view message);

// A page message is posted as one or more pieces, each a string of its own:
//   "<id>:<index>/<count>:" followed by the piece's text
// with id a decimal message number and 0 <= index < count. The pieces of one message come in
// order and are never mixed with another message's.
struct BridgeInbox {
  uint64_t id = 0;    // the message being put together
  uint64_t next = 0;  // the index of the piece it expects; 0 when none is under way
  uint64_t count = 0;
  std::string text;  // the pieces so far
};

struct InboxStep {
  enum class Kind { More, Whole, Broken } kind = Kind::Broken;
  std::optional<uint64_t> id;  // the message the piece named, when that much could be read
  std::string message;         // Whole: the message's whole text
};

// Takes one posted piece. A piece that does not continue the message under way (another id,
// an index out of turn, a count that changes, a string without the header, a message longer
// than parseJson takes) drops what was kept and is Broken. A piece at index 0 always begins a
// new message, dropping one left unfinished, so a stale piece never costs the next call.
InboxStep takeBridgePiece(BridgeInbox& inbox, std::string_view piece);

// The text the host posts back on a channel without per-call replies: "<id>:" + encodeReply.
std::string framedReply(uint64_t id, const CommandReply& reply);

// Runs a request that needs no window: commands and refusals. Dialogs are the backend's.
CommandReply handleRequest(const InvokeRequest& request);
CommandReply handleRequest(const RefusedRequest& request);

// The text the bridge script turns back into a settled promise: compact JSON, members in name
// order ({"error":...,"ok":false} or {"ok":true,"value":...}). Texts need not be valid UTF-8
// (paths are the user's bytes): each ill-formed part becomes one U+FFFD, so a reply always parses.
std::string encodeReply(const CommandReply& reply);

// A reply's value as encodeReply writes it.
std::string encodeValue(const ReplyValue& value);

// The dialog's result: the chosen path with the default extension added when the typed name has
// none (saveDialogPath), or null on cancel.
CommandReply saveDialogReply(const SaveDialogRequest& request,
                             const std::optional<std::string>& chosen);

// The path the page gets for `chosen`: with the first filter's first extension added when the
// typed name has none.
std::string saveDialogPath(const SaveDialogRequest& request, const std::string& chosen);

// What the host does with the dialog's answer `chosen`, whose saveDialogPath is `path`, before
// the page gets it. A path that is not UTF-8 cannot reach the page unchanged, so it is refused
// before anything is written; an existing file under a name the dialog never saw (the extension
// was added after it closed) is asked about first, as the dialog asks about the names it sees.
enum class SaveChoice { Use, AskToReplace, RefuseNotUtf8 };
SaveChoice checkSaveChoice(const std::string& chosen, const std::string& path, bool pathExists);

// Adds "." + `extension` when the last path component has no extension of its own.
std::string withDefaultExtension(const std::string& path, std::string_view extension);

// True for URIs on the app's own origin (the only ones the web view may load or be called from).
bool isAppUri(std::string_view uri);

// The part of an app URI after the origin ("" when there is none), as serveAsset takes it.
std::string_view appUriPath(std::string_view uri);

}  // namespace mirvane::host
