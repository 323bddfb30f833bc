#pragma once
// The window-free half of the host's shell: it puts the page's messages together, answers each
// call exactly once, runs the save dialog until the user settles it, checks an export's writes
// before the first one, and applies the page policy. It reaches the window only through Toolkit,
// whose duties each backend file implements with its toolkit's calls and nothing more.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge.h"
#include "commands.h"
#include "webview_rules.h"
#include "write_check.h"

namespace mirvane::host {

// The backend's name for one string the page posted; its answer goes back under it.
using PieceId = uint64_t;

// What one showing of the save dialog gave.
struct SaveDialogOutcome {
  enum class Kind { Chosen, Cancelled, Failed } kind = Kind::Cancelled;
  std::string chosen;  // Chosen: the path as the dialog gave it, which may not be UTF-8
  std::string error;   // Failed: why the dialog could not be shown
};

// A question over the main window. The backend words the first two as its platform's own save
// dialog would; ReplaceFiles carries its words.
struct Question {
  enum class Kind {
    ReplaceChosen,  // `path` exists though the dialog never asked about it: replace it?
    NameUnusable,   // `path` cannot reach the page: the user can only go back to the dialog
    ReplaceFiles,   // an export would replace the files `words` names: replace them?
  } kind = Kind::ReplaceChosen;
  std::string path;
  ReplaceQuestion words;
};

// The toolkit's duties. Every call and callback runs on the UI thread. Each callback runs once,
// after the call that was given it has returned, unless the toolkit cannot put it off.
class Toolkit {
 public:
  virtual ~Toolkit() = default;
  // Settles the page's call that `piece` completed. `message` is the number the piece named,
  // none when it could not be read: a channel that frames its replies then has nowhere to send.
  virtual void reply(PieceId piece, std::optional<uint64_t> message, const CommandReply& r) = 0;
  // `piece` continued a message under way: it needs no answer beyond being taken.
  virtual void acknowledge(PieceId piece) = 0;
  // Shows the save dialog, modal to the main window, at the request's proposal, or, with
  // `again`, in the folder of that path with its name as typed; `done` gets what it gave.
  virtual void showSaveDialog(const SaveDialogRequest& request,
                              const std::optional<std::string>& again,
                              std::function<void(SaveDialogOutcome)> done) = 0;
  // Puts `question` modal to the main window; `done(true)` when the user accepts.
  virtual void ask(const Question& question, std::function<void(bool accepted)> done) = 0;
  // Whether a file or folder is at `path`.
  virtual bool fileExists(const std::string& path) = 0;
  // Opens `uri` with the system's default handler, once the current event has returned.
  virtual void openInSystem(const std::string& uri) = 0;
};

class Shell {
 public:
  explicit Shell(Toolkit& toolkit) : toolkit_(toolkit) {}
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // One string the page posted, in arrival order; every piece is answered or acknowledged once.
  void takePiece(PieceId piece, std::string_view text);
  // A posted value that is not a string: it breaks the message under way as a bad piece does.
  void takeNonText(PieceId piece);
  // A file the page's file input was given through the host's own chooser.
  void handFile(HandedFile file);
  // Whether the web view shows `request`; the system's handler gets what the page policy sends it.
  bool allowsNavigation(const NavigationRequest& request);

 private:
  struct Call {
    PieceId piece;
    std::optional<uint64_t> message;
  };
  void answer(const Call& call, const std::string& message);
  void save(const Call& call, std::shared_ptr<const SaveDialogRequest> request,
            std::optional<std::string> again);
  void finishSave(const Call& call, const CommandReply& r);
  void confirmWrites(const Call& call, const WritesRequest& request);
  void send(const Call& call, const CommandReply& r) {
    toolkit_.reply(call.piece, call.message, r);
  }

  Toolkit& toolkit_;
  BridgeInbox inbox_;               // the pieces of the page's message under way
  std::vector<HandedFile> handed_;  // every file the page's file input was given
  std::string confirmed_;           // the save dialog's last answer, until an export checks it
};

}  // namespace mirvane::host
