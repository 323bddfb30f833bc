/*
 * Drives the shell without a window: a toolkit double records what it is asked and holds dialog
 * and question callbacks until a test runs them. Bridge messages go in as numbered pieces, and
 * each outcome is read back from the double as text such as "1 ok true" or "- error ...". The
 * tests look at the result right after each call, so they rely on the shell answering within the
 * call that settles a message. A toolkit is declared before its shell because the shell works on
 * that same object and must not outlive it.
 */
#include "shell.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "test_util.h"

namespace mirvane::host {
namespace {

// A toolkit that records what the shell asks of it. Dialogs and questions stay open until the
// test settles them, as a window's would.
struct FakeToolkit final : Toolkit {
  // Keyed by the piece's number, not the message id inside it, so two entries under one key mean
  // that piece was answered twice.
  std::map<PieceId, std::vector<std::string>> answers;  // what each piece got
  std::vector<std::string> shown;                       // each save dialog: "again=" path or "-"
  std::vector<std::string> asked;                       // each question: kind and path
  std::vector<std::string> opened;
  std::set<std::string> files;  // what fileExists finds
  // Holds the shell's callback while a dialog is open and is empty otherwise, so it also serves as
  // the "is open" flag; `question` works the same way.
  std::function<void(SaveDialogOutcome)> dialog;
  std::function<void(bool)> question;

  // Message 1 answered with true gives "1 ok true". A reply that belongs to no readable message
  // has "-" in place of the id.
  void reply(PieceId piece, std::optional<uint64_t> message, const CommandReply& r) override {
    answers[piece].push_back((message ? std::to_string(*message) : "-") +
                             (r.ok ? " ok " + encodeValue(r.value) : " error " + r.error));
  }
  void acknowledge(PieceId piece) override { answers[piece].push_back("more"); }
  // The request itself is not recorded, so a wrong default path or filter would go unnoticed here;
  // only the path to start again from is kept.
  void showSaveDialog(const SaveDialogRequest&, const std::optional<std::string>& again,
                      std::function<void(SaveDialogOutcome)> done) override {
    EXPECT_FALSE(dialog) << "a second dialog while one is open";
    shown.push_back(again ? "again=" + *again : "-");
    dialog = std::move(done);
  }
  void ask(const Question& q, std::function<void(bool)> done) override {
    EXPECT_FALSE(question) << "a second question while one is open";
    // Indexed by the numeric value of the question's kind, so this order has to follow the enum's.
    // The dialog tests compare the whole string, which means they also expect `words.primary` to
    // be empty for the first two kinds.
    const char* kinds[] = {"replace-chosen", "unusable", "replace-files"};
    asked.push_back(std::string(kinds[static_cast<int>(q.kind)]) + " " + q.path + q.words.primary);
    question = std::move(done);
  }
  bool fileExists(const std::string& path) override { return files.count(path) != 0; }
  void openInSystem(const std::string& uri) override { opened.push_back(uri); }

  void closeDialog(SaveDialogOutcome outcome) {
    ASSERT_TRUE(dialog);
    // The member is emptied before the callback runs, because the callback may open the next
    // dialog at once; clearing it afterwards would trip the check for a second dialog and then
    // lose the new callback.
    std::exchange(dialog, nullptr)(std::move(outcome));
  }
  void answer(bool accepted) {
    ASSERT_TRUE(question);
    std::exchange(question, nullptr)(accepted);
  }
};

// Builds the wire form id:index/count:text, with the index counted from 0: piece(2, 1, 2, "x") is
// "2:1/2:x".
std::string piece(uint64_t id, int index, int count, std::string_view text) {
  return std::to_string(id) + ":" + std::to_string(index) + "/" + std::to_string(count) + ":" +
         std::string(text);
}

// The path goes through the JSON library so that quotes and the backslashes of Windows paths
// arrive escaped.
std::string saveMessage(std::string_view defaultPath) {
  return R"({"kind":"dialog.save","options":{"defaultPath":)" + nlohmann::json(defaultPath).dump() +
         R"(,"filters":[{"name":"PNG image","extensions":["png"]}]}})";
}

std::string writesMessage(const std::vector<std::string>& paths, std::string_view image) {
  return R"({"kind":"dialog.confirmWrites","options":{"paths":)" + nlohmann::json(paths).dump() +
         R"(,"image":)" + nlohmann::json(image).dump() + "}}";
}

SaveDialogOutcome chose(std::string path) {
  return {SaveDialogOutcome::Kind::Chosen, std::move(path), {}};
}

// Well formed but refused at once with a fixed error, so the tests of pieces get a final reply
// without any dialog to settle.
constexpr std::string_view kRefused = R"({"kind":"dialog.confirm","message":"Really?"})";
const std::string kRefusal = "error Command dialog.confirm not allowed by ACL";
const std::string kInvalid = "error invalid bridge message";

TEST(Shell, EveryPieceIsAnsweredOnceAndABrokenMessageCostsNothingAfterIt) {
  FakeToolkit toolkit;
  Shell shell(toolkit);
  const std::string half1(kRefused.substr(0, 10)), half2(kRefused.substr(10));
  struct Step {
    std::string text;  // "" with `nonText`: a posted value that is not a string
    bool nonText;
    std::string answer;
  };
  // All steps run on one shell, so their order matters: each one starts from whatever the step
  // before left unfinished or broken.
  const Step steps[] = {
      {piece(1, 0, 1, kRefused), false, "1 " + kRefusal},
      {piece(2, 0, 2, half1), false, "more"},
      {piece(2, 1, 2, half2), false, "2 " + kRefusal},
      {"no header", false, "- " + kInvalid},
      {piece(3, 0, 2, half1), false, "more"},
      {piece(4, 1, 2, half2), false, "4 " + kInvalid},  // another message's piece
      {piece(5, 0, 3, half1), false, "more"},
      {piece(5, 1, 2, half2), false, "5 " + kInvalid},  // its count changed
      {piece(6, 0, 2, half1), false, "more"},
      {"", true, "- " + kInvalid},
      {piece(6, 1, 2, half2), false, "6 " + kInvalid},  // the message was broken before it
      {piece(7, 0, 2, half1), false, "more"},
      {piece(8, 0, 1, kRefused), false, "8 " + kRefusal},  // a new message drops the unfinished
      {piece(9, 0, 1, "{"), false, "9 error "},
  };
  PieceId id = 0;
  for (const Step& s : steps) {
    if (s.nonText) {
      shell.takeNonText(id);
    } else {
      shell.takePiece(id, s.text);
    }
    // Checked before the next piece goes in, so an answer that is late or doubled shows up at the
    // step that caused it.
    ASSERT_EQ(toolkit.answers[id].size(), 1u) << s.text;
    // Only the start is compared, which lets "9 error " stand for whatever wording the JSON parser
    // uses.
    EXPECT_EQ(toolkit.answers[id][0].substr(0, s.answer.size()), s.answer) << s.text;
    ++id;
  }
  // Reading answers[id] above adds no keys beyond the pieces sent, so a larger map means a reply
  // went to a piece number nobody used.
  EXPECT_EQ(toolkit.answers.size(), id);
}

// Cut anywhere, a message gets the reply it gets whole.
TEST(Shell, AMessageInPiecesGetsTheReplyOfTheWholeMessage) {
  FakeToolkit whole;
  Shell(whole).takePiece(0, piece(1, 0, 1, kRefused));
  // Runs from 1 to size - 1, so neither piece is empty. Both runs use message id 1, which lets the
  // replies be compared as whole strings.
  for (size_t cut = 1; cut < kRefused.size(); ++cut) {
    FakeToolkit toolkit;
    Shell shell(toolkit);
    shell.takePiece(0, piece(1, 0, 2, kRefused.substr(0, cut)));
    shell.takePiece(1, piece(1, 1, 2, kRefused.substr(cut)));
    EXPECT_EQ(toolkit.answers[0], std::vector<std::string>{"more"});
    EXPECT_EQ(toolkit.answers[1], whole.answers[0]) << cut;
  }
}

TEST(Shell, TheSaveDialogIsShownUntilTheUserSettlesIt) {
  test::ScratchDir dir;
  const std::string taken = dir / "taken.png";
  const std::string json = "0 ok ";
  struct Case {
    const char* name;
    std::vector<SaveDialogOutcome> outcomes;  // one per showing
    std::vector<bool> answers;                // one per question, in order
    std::vector<std::string> asked;
    size_t shown;
    std::string reply;
  };
  // A default outcome is a cancel and is answered with null. In "extension added, not replaced"
  // the user picks "taken", the shell makes it "taken.png" and asks, the "no" brings the dialog
  // back, and the empty second outcome cancels it: two showings, one question.
  const Case cases[] = {
      {"cancel", {{}}, {}, {}, 1, json + "null"},
      {"failed",
       {{SaveDialogOutcome::Kind::Failed, {}, "no dialog"}},
       {},
       {},
       1,
       "0 error no dialog"},
      {"new name",
       {chose(dir / "new.png")},
       {},
       {},
       1,
       json + nlohmann::json(dir / "new.png").dump()},
      {"extension added, kept",
       {chose(dir / "new")},
       {},
       {},
       1,
       json + nlohmann::json(dir / "new.png").dump()},
      // The dialog asked about "taken.png" itself, so nothing more is asked.
      {"existing, asked by the dialog",
       {chose(taken)},
       {},
       {},
       1,
       json + nlohmann::json(taken).dump()},
      {"extension added, replaced",
       {chose(dir / "taken")},
       {true},
       {"replace-chosen " + taken},
       1,
       json + nlohmann::json(taken).dump()},
      {"extension added, not replaced",
       {chose(dir / "taken"), {}},
       {false},
       {"replace-chosen " + taken},
       2,
       json + "null"},
      {"not UTF-8",
       {chose(dir / "bad\xff.png"), chose(dir / "good.png")},
       {false},
       {"unusable " + dir / "bad\xff.png"},
       2,
       json + nlohmann::json(dir / "good.png").dump()},
  };
  for (const Case& c : cases) {
    FakeToolkit toolkit;
    // Existence comes from this set alone; the file is not created in the scratch folder.
    toolkit.files = {taken};
    Shell shell(toolkit);
    shell.takePiece(0, piece(0, 0, 1, saveMessage("sheet.png")));
    size_t answered = 0;
    for (const SaveDialogOutcome& o : c.outcomes) {
      toolkit.closeDialog(o);
      // Closing the dialog may raise a question, and answering that may show the dialog again for
      // the next outcome. A question the case did not foresee makes at() throw.
      if (toolkit.question) toolkit.answer(c.answers.at(answered++));
    }
    EXPECT_FALSE(toolkit.dialog) << c.name;
    EXPECT_EQ(toolkit.asked, c.asked) << c.name;
    EXPECT_EQ(toolkit.shown.size(), c.shown) << c.name;
    ASSERT_EQ(toolkit.answers[0].size(), 1u) << c.name;
    EXPECT_EQ(toolkit.answers[0][0], c.reply) << c.name;
  }
}

TEST(Shell, AShownAgainDialogStartsWhereTheUserLeftIt) {
  test::ScratchDir dir;
  FakeToolkit toolkit;
  toolkit.files = {dir / "taken.png"};
  Shell shell(toolkit);
  shell.takePiece(0, piece(0, 0, 1, saveMessage("sheet.png")));
  toolkit.closeDialog(chose(dir / "taken"));
  toolkit.answer(false);
  toolkit.closeDialog({});
  // The second showing gets the name as the user picked it, "taken", not "taken.png" with the
  // added extension.
  EXPECT_EQ(toolkit.shown, (std::vector<std::string>{"-", "again=" + dir / "taken"}));
}

// The name the save dialog asked about is replaced without another question, once.
TEST(Shell, TheWriteCheckTrustsTheDialogsNameOnceAndAsksAboutTheRest) {
  test::ScratchDir dir;
  const std::string sheet = dir / "sheet.png", data = dir / "sheet.json";
  // These files are really written, because `toolkit.files` stays empty in this test and the write
  // check must still find them.
  test::writeBytes(sheet, "old");
  test::writeBytes(data, "old");
  FakeToolkit toolkit;
  Shell shell(toolkit);
  shell.takePiece(0, piece(0, 0, 1, saveMessage("sheet.png")));
  toolkit.closeDialog(chose(sheet));

  // The dialog's consent covers exactly this path, and this check uses it up.
  shell.takePiece(1, piece(1, 0, 1, writesMessage({sheet}, "source.png")));
  EXPECT_EQ(toolkit.answers[1], std::vector<std::string>{"1 ok true"});
  EXPECT_TRUE(toolkit.asked.empty());

  // Both rounds name the sheet again along with the data file, and each raises a single question
  // for the two paths. The "yes" of the first round does not carry over to the second.
  for (bool replace : {true, false}) {
    const PieceId id = replace ? 2 : 3;
    shell.takePiece(id, piece(id, 0, 1, writesMessage({sheet, data}, "source.png")));
    ASSERT_EQ(toolkit.asked.size(), replace ? 1u : 2u);
    EXPECT_EQ(toolkit.asked.back().rfind("replace-files ", 0), 0u);
    EXPECT_TRUE(toolkit.answers[id].empty()) << "answered before the user was";
    toolkit.answer(replace);
    EXPECT_EQ(toolkit.answers[id],
              std::vector<std::string>{std::to_string(id) + " ok " + (replace ? "true" : "false")});
  }

  // A file input's file is the open image: writing over it is refused, and nothing is asked.
  shell.handFile(HandedFile{sheet, "sheet.png", fileIdentity(sheet)});
  // The image named here now matches the handed file's name, and the target is that same file on
  // disk, unlike the "source.png" checks above.
  shell.takePiece(4, piece(4, 0, 1, writesMessage({sheet}, "sheet.png")));
  ASSERT_EQ(toolkit.answers[4].size(), 1u);
  EXPECT_EQ(toolkit.answers[4][0].rfind("4 error ", 0), 0u);
  EXPECT_EQ(toolkit.asked.size(), 2u);
}

TEST(Shell, TheSystemHandlerGetsWhatThePagePolicySendsIt) {
  FakeToolkit toolkit;
  Shell shell(toolkit);
  EXPECT_TRUE(shell.allowsNavigation({"mirvane://app/index.html"}));
  EXPECT_FALSE(shell.allowsNavigation({"https://example.org/"}));
  // False although the link is opened: the return value speaks only for the web view, and the
  // address goes to the toolkit instead.
  EXPECT_FALSE(shell.allowsNavigation({"https://example.org/a", true, false, false, true}));
  EXPECT_FALSE(shell.allowsNavigation({"mirvane://app/index.html", true, false, false, true}));
  EXPECT_FALSE(shell.allowsNavigation({"file:///etc/passwd", false, true, false, true}));
  // Comparing the whole list also shows that the plain https navigation, the app's own address and
  // the file address were refused without being passed on.
  EXPECT_EQ(toolkit.opened, std::vector<std::string>{"https://example.org/a"});
}

}  // namespace
}  // namespace mirvane::host
