#include "shell.h"

#include <utility>
#include <variant>

namespace mirvane::host {

void Shell::takePiece(PieceId piece, std::string_view text) {
  InboxStep step = takeBridgePiece(inbox_, text);
  switch (step.kind) {
    case InboxStep::Kind::More:
      toolkit_.acknowledge(piece);
      return;
    case InboxStep::Kind::Whole:
      // The request reads its arguments in place in the message, which outlives the reply.
      answer(Call{piece, step.id}, step.message);
      return;
    case InboxStep::Kind::Broken:
      send(Call{piece, step.id}, CommandReply::failure("invalid bridge message"));
      return;
  }
}

void Shell::takeNonText(PieceId piece) {
  inbox_ = BridgeInbox{};
  send(Call{piece, std::nullopt}, CommandReply::failure("invalid bridge message"));
}

void Shell::handFile(HandedFile file) {
  handed_.push_back(std::move(file));
}

bool Shell::allowsNavigation(const NavigationRequest& request) {
  switch (judgeNavigation(request)) {
    case NavigationVerdict::Show:
      return true;
    case NavigationVerdict::OpenInSystem:
      toolkit_.openInSystem(std::string(request.uri));
      return false;
    case NavigationVerdict::Refuse:
      return false;
  }
  return false;
}

// Commands and refusals are answered at once, the save dialog and the write check once settled.
void Shell::answer(const Call& call, const std::string& message) {
  auto parsed = parseBridgeMessage(message);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    send(call, CommandReply::failure(*error));
    return;
  }
  auto& request = std::get<BridgeRequest>(parsed);
  if (auto* invoke = std::get_if<InvokeRequest>(&request)) {
    send(call, handleRequest(*invoke));
  } else if (auto* refused = std::get_if<RefusedRequest>(&request)) {
    send(call, handleRequest(*refused));
  } else if (auto* writes = std::get_if<WritesRequest>(&request)) {
    confirmWrites(call, *writes);
  } else {
    save(call,
         std::make_shared<const SaveDialogRequest>(std::move(std::get<SaveDialogRequest>(request))),
         std::nullopt);
  }
}

// The dialog is shown until the user settles it: a name the page cannot be given, or one whose
// file the dialog never asked about and the user will not replace, sends the user back to it.
void Shell::save(const Call& call, std::shared_ptr<const SaveDialogRequest> request,
                 std::optional<std::string> again) {
  toolkit_.showSaveDialog(*request, again, [this, call, request](SaveDialogOutcome outcome) {
    switch (outcome.kind) {
      case SaveDialogOutcome::Kind::Failed:
        send(call, CommandReply::failure(outcome.error));
        return;
      case SaveDialogOutcome::Kind::Cancelled:
        finishSave(call, saveDialogReply(*request, std::nullopt));
        return;
      case SaveDialogOutcome::Kind::Chosen:
        break;
    }
    const std::string chosen = std::move(outcome.chosen);
    const std::string path = saveDialogPath(*request, chosen);
    switch (checkSaveChoice(chosen, path, toolkit_.fileExists(path))) {
      case SaveChoice::Use:
        finishSave(call, saveDialogReply(*request, chosen));
        return;
      case SaveChoice::AskToReplace:
        toolkit_.ask(Question{Question::Kind::ReplaceChosen, path, {}},
                     [this, call, request, chosen](bool replace) {
                       if (replace) {
                         finishSave(call, saveDialogReply(*request, chosen));
                       } else {
                         save(call, request, chosen);
                       }
                     });
        return;
      case SaveChoice::RefuseNotUtf8:
        toolkit_.ask(Question{Question::Kind::NameUnusable, path, {}},
                     [this, call, request, chosen](bool) { save(call, request, chosen); });
        return;
    }
  });
}

void Shell::finishSave(const Call& call, const CommandReply& r) {
  if (const auto* path = std::get_if<std::string>(&r.value); r.ok && path) confirmed_ = *path;
  send(call, r);
}

// Answers an export's check before its first write: at once, or once the user has answered the
// question about the files it would replace.
void Shell::confirmWrites(const Call& call, const WritesRequest& request) {
  // The name the save dialog asked about counts once, for the export that asked.
  const std::string confirmed = std::exchange(confirmed_, std::string());
  WritesVerdict verdict = checkWrites(request, confirmed, handed_);
  switch (verdict.kind) {
    case WritesVerdict::Kind::Write:
      send(call, CommandReply::success(true));
      return;
    case WritesVerdict::Kind::Refuse:
      send(call, CommandReply::failure(verdict.error));
      return;
    case WritesVerdict::Kind::Ask:
      break;
  }
  toolkit_.ask(Question{Question::Kind::ReplaceFiles, {}, replaceQuestion(verdict.existing)},
               [this, call](bool replace) { send(call, CommandReply::success(replace)); });
}

}  // namespace mirvane::host
