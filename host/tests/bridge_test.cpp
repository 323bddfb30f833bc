/*
 * Tests the bridge between page and host: reading messages, the replies to them, the paths a save
 * dialog yields, and the framing of messages sent in pieces. Most tests are tables whose rows go
 * through a helper that turns a result into a short string, so one comparison covers the kind of
 * outcome and its content. settle and describeDialog do this for whole messages, describeStep for
 * single pieces. The inbox tests feed pieces in order to one BridgeInbox, because the outcome of a
 * piece depends on those before it.
 */
#include "bridge.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app_config.h"
#include "test_util.h"

namespace mirvane::host {
namespace {

// What the page's promise would settle with for one message that needs no window.
std::string settle(std::string_view message) {
  // The parse gives either an error text or a BridgeRequest, which is itself a variant, hence the
  // two levels of lookup. An invoke request is really carried out by handleRequest, so a save_text
  // message with a path writes a file. Whatever is neither an invoke nor a refused request comes
  // out as "dialog".
  auto parsed = parseBridgeMessage(message);
  if (auto* error = std::get_if<std::string>(&parsed)) return "bad: " + *error;
  const auto& request = std::get<BridgeRequest>(parsed);
  if (auto* invoke = std::get_if<InvokeRequest>(&request)) {
    return encodeReply(handleRequest(*invoke));
  }
  if (auto* refused = std::get_if<RefusedRequest>(&request)) {
    return encodeReply(handleRequest(*refused));
  }
  return "dialog";
}

TEST(Bridge, MessagesSettleWithTheDispatcherReplyOrARefusal) {
  test::ScratchDir dir;
  const std::string p = dir / "a.json";
  struct Case {
    std::string message;
    std::string expected;
  };
  // The rows tell three failures apart: a well-formed message with an unknown command is "not
  // found", an unknown kind is "not allowed by ACL", and a message whose kind or command is
  // missing or of the wrong type is "bad", with no reply encoded. The path goes through the JSON
  // writer so that a backslash in it is escaped.
  const Case cases[] = {
      {R"({"kind":"invoke","command":"save_text","args":{"path":)" + nlohmann::json(p).dump() +
           R"(,"content":"hi"}})",
       R"({"ok":true,"value":null})"},
      {R"({"kind":"invoke","command":"save_png","args":{}})",
       R"({"error":"invalid args `path` for command `save_png`: command save_png missing required key path","ok":false})"},
      {R"({"kind":"invoke","command":"save_png"})",
       R"({"error":"invalid args `path` for command `save_png`: command save_png missing required key path","ok":false})"},
      {R"({"kind":"invoke","command":"save_png","raw":true})",
       R"({"error":"invalid args `path` for command `save_png`: command save_png expected a value for key path but the IPC call used a bytes payload","ok":false})"},
      {R"({"kind":"invoke","command":"save_PNG","args":{}})",
       R"({"error":"Command save_PNG not found","ok":false})"},
      // A command name is only ever a command's: the host has no other operations behind one.
      {R"({"kind":"invoke","command":"plugin:dialog|confirm","args":{}})",
       R"({"error":"Command plugin:dialog|confirm not found","ok":false})"},
      {R"({"kind":"dialog.confirm","message":"Really?"})",
       R"({"error":"Command dialog.confirm not allowed by ACL","ok":false})"},
      {R"({"kind":"opener.open","url":"https://example.com"})",
       R"({"error":"Command opener.open not allowed by ACL","ok":false})"},
      {R"({"kind":"dialog.save","options":{}})", "dialog"},
      {R"({"kind":"invoke","command":5})", "bad: invalid bridge message"},
      {R"({"command":"save_png"})", "bad: invalid bridge message"},
      {"not json", "bad: invalid bridge message"},
  };
  for (const Case& c : cases) EXPECT_EQ(settle(c.message), c.expected) << c.message;
  // The reply alone would not show that the text reached the disk; only the first row names this
  // path.
  EXPECT_EQ(test::readBytes(p), "hi");
}

// A dialog request written out: "dialog <defaultPath> [<name>:<ext>,<ext>...]...".
std::string describeDialog(std::string_view message) {
  // When the parse fails, or the request is not a save dialog, the message is handed to settle, so
  // one table can mix dialog rows with replies and errors. A filter with no name and no extensions
  // prints as "[:]", which keeps it distinct from no filter at all.
  auto parsed = parseBridgeMessage(message);
  const auto* request = std::get_if<BridgeRequest>(&parsed);
  const auto* dialog = request ? std::get_if<SaveDialogRequest>(request) : nullptr;
  if (!dialog) return settle(message);
  std::string out = "dialog <" + dialog->defaultPath + ">";
  for (const FileFilter& f : dialog->filters) {
    out += " [" + f.name + ":";
    for (const std::string& e : f.extensions) out += e + ",";
    out += "]";
  }
  return out;
}

std::string replaceAll(std::string text, std::string_view mark, const std::string& with) {
  // The search goes on behind the inserted text, so a value that contains the mark is not replaced
  // again. The mark must not be empty, or the loop would find it at every step and never end.
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size()))
    text.replace(at, mark.size(), with);
  return text;
}

TEST(Bridge, EveryMemberOfAnOddTypeIsAnsweredAndNothingThrows) {
  test::ScratchDir dir;
  const std::string bytesPayload =
      R"({"error":"invalid args `path` for command `save_text`: command save_text expected a )"
      R"(value for key path but the IPC call used a bytes payload","ok":false})";
  const std::string missingPath =
      R"({"error":"invalid args `path` for command `save_text`: command save_text missing )"
      R"(required key path","ok":false})";
  const std::string bad = "bad: invalid bridge message";
  // "@" stands for the odd value; each row gives the outcome for a string, for true, for false,
  // for the other scalars and arrays, and for objects.
  struct Row {
    std::string message;
    std::string string, yes, no, other, object;
  };
  // Two spaces, because the command name between them is empty.
  const std::string notFound = R"({"error":"Command  not found","ok":false})";
  // The rows fall into two groups. An odd "kind", "command" or "raw" spoils the whole message,
  // while odd "args" or dialog options count as absent: the command then misses its path, and the
  // dialog opens with what could be read. An object in the filter list is still a filter, though
  // an empty one, and an odd extension is left out while the "png" beside it stays.
  const Row rows[] = {
      {R"({"kind":@})", R"({"error":"Command odd not allowed by ACL","ok":false})", bad, bad, bad,
       bad},
      {R"({"kind":"invoke","command":@})", R"({"error":"Command odd not found","ok":false})", bad,
       bad, bad, bad},
      {R"({"kind":"invoke","command":"","raw":@})", bad, notFound, notFound, bad, bad},
      {R"({"kind":"invoke","command":"save_text","raw":@,"args":{}})", bad, bytesPayload,
       missingPath, bad, bad},
      {R"({"kind":"invoke","command":"save_text","args":@})", missingPath, missingPath, missingPath,
       missingPath, missingPath},
      {R"({"kind":"dialog.save","options":@})", "dialog <>", "dialog <>", "dialog <>", "dialog <>",
       "dialog <>"},
      {R"({"kind":"dialog.save","options":{"defaultPath":@}})", "dialog <odd>", "dialog <>",
       "dialog <>", "dialog <>", "dialog <>"},
      {R"({"kind":"dialog.save","options":{"filters":@}})", "dialog <>", "dialog <>", "dialog <>",
       "dialog <>", "dialog <>"},
      {R"({"kind":"dialog.save","options":{"filters":[@]}})", "dialog <>", "dialog <>", "dialog <>",
       "dialog <>", "dialog <> [:]"},
      {R"({"kind":"dialog.save","options":{"filters":[{"name":@,"extensions":@}]}})",
       "dialog <> [odd:]", "dialog <> [:]", "dialog <> [:]", "dialog <> [:]", "dialog <> [:]"},
      {R"({"kind":"dialog.save","options":{"filters":[{"extensions":[@,"png"]}]}})",
       "dialog <> [:odd,png,]", "dialog <> [:png,]", "dialog <> [:png,]", "dialog <> [:png,]",
       "dialog <> [:png,]"},
  };
  // 1e999 is valid JSON grammar but beyond the range of a double; like the rest of this list it
  // must give the same outcome as null.
  const std::string others[] = {"null", "0", "1", "-1.5e300", "1e999", "[]", "[1,[2]]"};
  const std::string objects[] = {"{}", R"({"a":{}})"};
  for (const Row& row : rows) {
    // Every mark in the row gets the same value, so the row with both "name" and "extensions"
    // tests the two with one odd value at a time. The message is printed on failure, since many
    // messages share this one expectation.
    auto expect = [&](const std::string& value, const std::string& expected) {
      const std::string message = replaceAll(row.message, "@", value);
      EXPECT_EQ(describeDialog(message), expected) << message;
    };
    expect(R"("odd")", row.string);
    expect("true", row.yes);
    expect("false", row.no);
    for (const std::string& v : others) expect(v, row.other);
    for (const std::string& v : objects) expect(v, row.object);
  }
  EXPECT_TRUE(dir.names().empty());
}

TEST(Bridge, DeeplyNestedMessagesAreRefusedNotRecursedInto) {
  // The brackets balance, so the text is well-formed JSON and it is the depth of 100,000 that gets
  // it refused. The third message has a kind that would otherwise be answered with the ACL error,
  // which shows that depth is judged even in a member that kind would not need.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  for (const std::string& message :
       {R"({"kind":"dialog.save","options":)" + deep + "}",
        R"({"kind":"invoke","command":"save_png","args":{"path":)" + deep + "}}",
        R"({"kind":"opener.open","url":)" + deep + "}"}) {
    EXPECT_EQ(settle(message), "bad: invalid bridge message");
  }
}

TEST(Bridge, SaveDialogOptionsAndResult) {
  auto parsed = parseBridgeMessage(
      R"({"kind":"dialog.save","options":{"defaultPath":"hero_packed.png",)"
      R"("filters":[{"name":"PNG","extensions":["png"]},{"name":"All","extensions":["*", 3]}]}})");
  // std::get throws when the variant holds something else, so a message that is not read as a save
  // dialog fails the test here.
  const auto& request = std::get<SaveDialogRequest>(std::get<BridgeRequest>(parsed));
  EXPECT_EQ(request.defaultPath, "hero_packed.png");
  ASSERT_EQ(request.filters.size(), 2u);
  EXPECT_EQ(request.filters[0].name, "PNG");
  EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{"png"});
  // The number 3 in the list is dropped and "*" stays.
  EXPECT_EQ(request.filters[1].extensions, std::vector<std::string>{"*"});

  // No chosen path is a success with the value null, not an error. A chosen path comes back with
  // ".png" added when its name has no extension, and unchanged when the request has no filter to
  // take one from.
  EXPECT_EQ(encodeReply(saveDialogReply(request, std::nullopt)), R"({"ok":true,"value":null})");
  EXPECT_EQ(encodeReply(saveDialogReply(request, "/home/u/out/sheet")),
            R"({"ok":true,"value":"/home/u/out/sheet.png"})");
  EXPECT_EQ(std::get<std::string>(saveDialogReply(SaveDialogRequest{}, "/home/u/sheet").value),
            "/home/u/sheet");
}

// An export's check before its first write: every path it names, or nothing at all, since a path
// left out would be written unchecked.
TEST(Bridge, AnExportsCheckCarriesEveryPathOrIsRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"paths":["/a/hero.png","/a/h\u00e9ro.json"],"image":"hero.png"})",
       "hero.png: /a/hero.png|/a/h\xc3\xa9ro.json|"},
      {R"({"paths":[],"image":7})", ": "},
      {R"({"paths":["/a/x.png",5]})", "bad"},
      {R"({"paths":"/a/x.png"})", "bad"},
      {R"({"image":"hero.png"})", "bad"},
      {R"([])", "bad"},
  };
  for (const auto& [options, expected] : cases) {
    auto parsed =
        parseBridgeMessage(R"({"kind":"dialog.confirmWrites","options":)" + options + "}");
    const auto* request = std::get_if<BridgeRequest>(&parsed);
    const auto* writes = request ? std::get_if<WritesRequest>(request) : nullptr;
    // The start value stands both for a message that does not parse and for one read as another
    // kind of request.
    std::string got = "bad";
    if (writes) {
      got = writes->image + ": ";
      for (const std::string& p : writes->paths) got += p + "|";
    }
    EXPECT_EQ(got, expected) << options;
  }
}

TEST(Bridge, DefaultExtensionIsAddedOnlyToANameWithoutOne) {
  // Only a dot inside the file name, with text on both sides, marks an extension. So "sheet.v2" is
  // left alone, the dot of "/d.x/sheet" belongs to the folder, and the leading dot of ".hidden"
  // does not count. A dot at the end is used up: "sheet." becomes "sheet.png", not "sheet..png".
  const std::pair<std::string, std::string> cases[] = {
      {"/d/sheet", "/d/sheet.png"},     {"/d/sheet.png", "/d/sheet.png"},
      {"/d/sheet.PNG", "/d/sheet.PNG"}, {"/d/sheet.v2", "/d/sheet.v2"},
      {"/d.x/sheet", "/d.x/sheet.png"}, {"/d/.hidden", "/d/.hidden.png"},
      {"/d/sheet.", "/d/sheet.png"},    {"sheet", "sheet.png"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(withDefaultExtension(in, "png"), out) << in;
}

// The Windows dialog's paths: `\` separates folders there, and a dotted folder name is not the
// file's extension; elsewhere `\` is a character of the name.
#ifdef _WIN32
constexpr bool kBackslashSeparates = true;
#else
constexpr bool kBackslashSeparates = false;
#endif

TEST(Bridge, WindowsDialogPathsGetTheExtensionOnTheirFileName) {
  struct Case {
    std::string in;
    std::string onWindows;
    std::string elsewhere;
  };
  // Where a backslash is part of the name, "C:\d.x\.hidden" is a single name whose last dot has
  // text before it, so it already has an extension and stays as it is. In "C:/d.x\sheet" the slash
  // still separates, but the name is then "d.x\sheet", again with a dot inside.
  const Case cases[] = {
      {R"(C:\Users\j.doe\Desktop\sheet)", R"(C:\Users\j.doe\Desktop\sheet.png)",
       R"(C:\Users\j.doe\Desktop\sheet)"},
      {R"(C:\v1.2\sheet.)", R"(C:\v1.2\sheet.png)", R"(C:\v1.2\sheet.png)"},
      {R"(C:\d.x\.hidden)", R"(C:\d.x\.hidden.png)", R"(C:\d.x\.hidden)"},
      {R"(C:\d.x\sheet.png)", R"(C:\d.x\sheet.png)", R"(C:\d.x\sheet.png)"},
      {R"(C:\d.x/sheet)", R"(C:\d.x/sheet.png)", R"(C:\d.x/sheet.png)"},
      {R"(C:/d.x\sheet)", R"(C:/d.x\sheet.png)", R"(C:/d.x\sheet)"},
      {R"(\\server\share.v2\sheet)", R"(\\server\share.v2\sheet.png)",
       R"(\\server\share.v2\sheet)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withDefaultExtension(c.in, "png"), kBackslashSeparates ? c.onWindows : c.elsewhere)
        << c.in;
  }
  // The replace question follows: the dialog asked about "sheet" at most, not "sheet.png".
  SaveDialogRequest request;
  request.filters = {{"PNG", {"png"}}};
  const std::string chosen = R"(C:\Users\j.doe\sheet)";
  // The third argument says that the final path exists. On Windows that path is "sheet.png" while
  // the dialog returned "sheet", so the user must be asked; elsewhere the dot in "j.doe" keeps the
  // path unchanged, and the dialog's own question covers it.
  EXPECT_EQ(checkSaveChoice(chosen, saveDialogPath(request, chosen), true),
            kBackslashSeparates ? SaveChoice::AskToReplace : SaveChoice::Use);
}

TEST(Bridge, TheNameThatWillBeWrittenIsCheckedBeforeThePageGetsIt) {
  struct Case {
    std::string chosen;
    bool pathExists;
    SaveChoice expected;
  };
  // The question is needed only when the final path exists and differs from the chosen one. Text
  // that is not UTF-8 is refused whether or not the file exists, and in a folder name as well as
  // in the file name: a lone E9 fails, while C3 A9 is a proper "é".
  const Case cases[] = {
      {"/d/sheet", false, SaveChoice::Use},
      {"/d/sheet", true, SaveChoice::AskToReplace},  // the dialog asked about "sheet" at most
      {"/d/sheet.png", true, SaveChoice::Use},       // the dialog itself asked about this one
      {"/d/caf\xe9/sheet", false, SaveChoice::RefuseNotUtf8},
      {"/d/sheet\xff.png", true, SaveChoice::RefuseNotUtf8},
      {"/d/caf\xc3\xa9/sheet", false, SaveChoice::Use},
  };
  SaveDialogRequest request;
  request.filters = {{"PNG", {"png"}}};
  for (const Case& c : cases) {
    EXPECT_EQ(checkSaveChoice(c.chosen, saveDialogPath(request, c.chosen), c.pathExists),
              c.expected)
        << c.chosen;
  }
}

TEST(Bridge, RepliesStayValidJsonForPathsThatAreNotUtf8) {
  // The byte FF occurs in no UTF-8 text, so copied as it is it would make the reply invalid JSON.
  const std::string reply = encodeReply(CommandReply::failure("failed to write /d/\xff: x"));
  EXPECT_TRUE(nlohmann::json::accept(reply)) << reply;
}

// nlohmann-json's writer, with U+FFFD for ill-formed UTF-8, is the reference for every byte.
TEST(Bridge, RepliesAreWrittenByteForByteAsTheReferenceWriterDoes) {
  using nlohmann::json;
  // Indent -1 gives the compact form, and false leaves non-ASCII characters unescaped. With the
  // replace handler ill-formed bytes become U+FFFD; the writer's default would throw on them.
  const auto reference = [](const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
  };
  // The text with a NUL needs its length of 12 spelled out, or the string would end at the NUL.
  // "cut \xe2\x82" and "A in the middle" are separate literals because a hex escape takes in every
  // hex digit that follows, and A is one. The ill-formed rows sit at the limits of UTF-8: overlong
  // forms, a surrogate, values above U+10FFFF, and sequences cut short at the end or by another
  // character.
  const std::string texts[] = {"",
                               "plain /d/sheet.png",
                               "quote \" backslash \\ slash /",
                               "\b\f\n\r\t\x01\x1f\x7f",
                               std::string("nul \0 inside", 12),
                               "h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x98\x80",
                               "\xff",
                               "\x80 lone continuation",
                               "\xc0\x80 overlong",
                               "\xc1\xbf",
                               "\xe0\x80\x80",
                               "\xe0\x9f\xbf",
                               "\xed\xa0\x80 surrogate",
                               "\xf0\x8f\xbf\xbf",
                               "\xf4\x90\x80\x80",
                               "\xf5\x80",
                               "cut at the end \xe2\x82",
                               "cut \xe2\x82"
                               "A in the middle",
                               "\xf0\x9f\x98"
                               "\xf0\x9f\x98\x80",
                               "\xc3",
                               "\xef\xbf\xbd already"};
  // Each text is tried both as an error and as a value. The library's objects sort their keys, so
  // "error" comes before "ok" and "ok" before "value", and encodeReply must keep that order to
  // match.
  for (const std::string& t : texts) {
    EXPECT_EQ(encodeReply(CommandReply::failure(t)), reference({{"ok", false}, {"error", t}})) << t;
    EXPECT_EQ(encodeReply(CommandReply::success(t)), reference({{"ok", true}, {"value", t}})) << t;
  }
  EXPECT_EQ(encodeReply(CommandReply::success(true)), reference({{"ok", true}, {"value", true}}));
  EXPECT_EQ(encodeReply(CommandReply::success(false)), reference({{"ok", true}, {"value", false}}));
  // One U+FFFD for the cut sequence, and the byte that cut it read on its own.
  EXPECT_EQ(encodeReply(CommandReply::failure("\xe2\x82"
                                              "A\xff")),
            "{\"error\":\"\xef\xbf\xbd"
            "A\xef\xbf\xbd\",\"ok\":false}");
}

TEST(Bridge, OnlyTheAppsOwnOriginCounts) {
  const std::pair<std::string, bool> cases[] = {
      {"mirvane://app/index.html", true},
      {"mirvane://app", true},
      {"mirvane://app/?q", true},
      {"mirvane://app?q", true},
      {"mirvane://apple/", false},
      {"mirvane://other/index.html", false},
      {"https://app/", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"MIRVANE://app/", false},
  };
  for (const auto& [uri, ok] : cases) EXPECT_EQ(isAppUri(uri), ok) << uri;
  // The path keeps its query, and an address that ends after the host gives an empty path, not
  // "/".
  EXPECT_EQ(appUriPath("mirvane://app/main.js?v=1"), "/main.js?v=1");
  EXPECT_EQ(appUriPath("mirvane://app"), "");
}

// What one piece made of the inbox: "more <id>", "whole <id> <text>", "broken <id>", with "-"
// for an id that could not be read.
std::string describeStep(const InboxStep& step) {
  // An unread id is printed as "-", so it cannot be confused with the id 0.
  const std::string id = step.id ? std::to_string(*step.id) : "-";
  switch (step.kind) {
    case InboxStep::Kind::More:
      return "more " + id;
    case InboxStep::Kind::Whole:
      return "whole " + id + " " + step.message;
    case InboxStep::Kind::Broken:
      return "broken " + id;
  }
  // Reached only by a value outside the enumeration; the switch returns for each named kind.
  return "?";
}

TEST(BridgeInbox, PiecesAreTiedToTheirMessageAndABrokenSequenceCostsOnlyItself) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> steps;  // piece, what it made
  };
  // A piece reads "id:index/count:text", with the index counted from 0, and the text may hold
  // anything, even another header. Only the piece that is next in turn, with the same id and
  // count, extends the message under way. A first piece always starts afresh, and any other
  // mismatch drops what was kept: after "8:0/3", the piece "9:1/3" breaks 9, and "8:1/3" then
  // finds nothing to continue. Once the id and its colon are read, a broken piece is reported with
  // that id; before that, with none.
  const Case cases[] = {
      {"one piece", {{"1:0/1:{}", "whole 1 {}"}}},
      {"an empty text", {{"2:0/1:", "whole 2 "}}},
      {"pieces in turn",
       {{"7:0/3:ab", "more 7"}, {"7:1/3:cd", "more 7"}, {"7:2/3:ef", "whole 7 abcdef"}}},
      {"a frame inside the text is text", {{"1:0/1:2:0/1:x", "whole 1 2:0/1:x"}}},
      {"the largest id", {{"18446744073709551615:0/1:x", "whole 18446744073709551615 x"}}},
      {"a plain string, then a call",
       {{"not json at all", "broken -"}, {"3:0/1:{}", "whole 3 {}"}}},
      {"a stale first piece, then a call",
       {{"5:0/2:{\"kind\"", "more 5"}, {"6:0/1:{}", "whole 6 {}"}, {"5:1/2:}", "broken 5"}}},
      {"a plain string between pieces",
       {{"3:0/2:a", "more 3"}, {"junk", "broken -"}, {"3:1/2:b", "broken 3"}}},
      {"another id between pieces",
       {{"8:0/3:a", "more 8"},
        {"9:1/3:b", "broken 9"},
        {"8:1/3:c", "broken 8"},
        {"10:0/1:z", "whole 10 z"}}},
      {"a piece out of turn",
       {{"4:0/3:a", "more 4"}, {"4:2/3:c", "broken 4"}, {"4:1/3:b", "broken 4"}}},
      {"a repeated first piece starts again",
       {{"4:0/3:a", "more 4"},
        {"4:0/3:a", "more 4"},
        {"4:1/3:b", "more 4"},
        {"4:2/3:c", "whole 4 abc"}}},
      {"a count that changes", {{"4:0/3:a", "more 4"}, {"4:1/2:b", "broken 4"}}},
      {"an index past the count", {{"4:3/3:a", "broken 4"}, {"4:0/0:", "broken 4"}}},
      {"a last piece with nothing under way", {{"4:1/2:b", "broken 4"}}},
      {"headers that do not read",
       {{"", "broken -"},
        {":0/1:x", "broken -"},
        {"x1:0/1:x", "broken -"},
        {"-1:0/1:x", "broken -"},
        {"+1:0/1:x", "broken -"},
        {" 1:0/1:x", "broken -"},
        {"1;0/1:x", "broken -"},
        {"18446744073709551616:0/1:x", "broken -"},
        {"1", "broken -"},
        {"1:", "broken 1"},
        {"1:0/1", "broken 1"},
        {"1:0:1:x", "broken 1"},
        {"1:a/1:x", "broken 1"},
        {"1: 0/1:x", "broken 1"},
        {"1:0/ 1:x", "broken 1"},
        {"1:0/1/x", "broken 1"},
        {"1:0/18446744073709551616:x", "broken 1"},
        {"1:0/1:x", "whole 1 x"}}},
  };
  for (const Case& c : cases) {
    // A new inbox for each case keeps one case's leftovers out of the next, while the steps within
    // a case share it on purpose.
    BridgeInbox inbox;
    for (const auto& [piece, expected] : c.steps) {
      EXPECT_EQ(describeStep(takeBridgePiece(inbox, piece)), expected) << c.what << ": " << piece;
    }
    // Whatever came before, nothing is kept once a message is whole or broken.
    EXPECT_EQ(inbox.text.size() + inbox.next + inbox.count, 0u) << c.what;
  }
}

// A piece of `header` followed by `bodyBytes` bytes that are never read, in address space that
// is only reserved: a message past the reader's limit without the memory to hold one.
class HugePiece {
 public:
  // Maps the whole range without asking for memory to back it. A failed mapping leaves base_ null
  // and does not throw, so ok() must be checked before piece() writes through the pointer.
  explicit HugePiece(uint64_t bytes) : size_(static_cast<size_t>(bytes)) {
#ifdef _WIN32
    base_ = static_cast<char*>(VirtualAlloc(nullptr, size_, MEM_RESERVE, PAGE_NOACCESS));
    // Only the first 4096 bytes become usable, enough for a header; a read further into the body
    // would fault. If this fails, the reservation is given back and ok() reports false.
    if (base_ && !VirtualAlloc(base_, 4096, MEM_COMMIT, PAGE_READWRITE)) release();
#else
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
#endif
  }
  ~HugePiece() {
    release();
  }
  // The object owns its mapping, and a copy would release the same range a second time.
  HugePiece(const HugePiece&) = delete;
  HugePiece& operator=(const HugePiece&) = delete;

  bool ok() const {
    return base_ != nullptr;
  }
  // The header is written over the start of the range, so a view from an earlier call changes with
  // the next one, and every view ends with the object. Header and body together must fit in the
  // size given to the constructor.
  std::string_view piece(std::string_view header, uint64_t bodyBytes) {
    std::copy(header.begin(), header.end(), base_);
    return {base_, static_cast<size_t>(header.size() + bodyBytes)};
  }

 private:
  // Clearing the pointer makes a second call harmless, as when the constructor has already
  // released the range and the destructor runs later. VirtualFree requires the size 0 with
  // MEM_RELEASE, while munmap needs the full length.
  void release() {
#ifdef _WIN32
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
#else
    if (base_) munmap(base_, size_);
#endif
    base_ = nullptr;
  }
  size_t size_;
  char* base_ = nullptr;
};

TEST(BridgeInbox, AMessageLongerThanTheReaderTakesIsDroppedBeforeItIsKept) {
  // The 64 spare bytes leave room for the header: the longest piece below is 6 bytes of header and
  // kMaxJsonBytes + 1 of text.
  HugePiece huge(kMaxJsonBytes + 64);
  ASSERT_TRUE(huge.ok());
  BridgeInbox inbox;
  // One byte over the limit in a single piece. The length has to be judged before the text is
  // touched, since most of the range cannot be read on Windows.
  EXPECT_EQ(describeStep(takeBridgePiece(inbox, huge.piece("1:0/1:", kMaxJsonBytes + 1))),
            "broken 1");
  EXPECT_EQ(describeStep(takeBridgePiece(inbox, "2:0/2:ab")), "more 2");
  // Within the limit on its own, but the 2 bytes kept from the piece before bring the total to
  // kMaxJsonBytes + 1, so it is the sum that must be checked.
  EXPECT_EQ(describeStep(takeBridgePiece(inbox, huge.piece("2:1/2:", kMaxJsonBytes - 1))),
            "broken 2");
  // Clearing a string may keep its buffer, so the capacity is compared with that of a new string
  // and not just the size with 0.
  EXPECT_EQ(inbox.text.capacity(), std::string().capacity()) << "the kept text is given back";
  // The inbox still takes the next message after the two refusals.
  EXPECT_EQ(describeStep(takeBridgePiece(inbox, "3:0/1:{}")), "whole 3 {}");
}

TEST(BridgeInbox, RepliesAreFramedWithTheirMessagesId) {
  // The id is written in decimal and ends at the first colon; the colons after it, as in the value
  // "a:b", belong to the JSON. The ids 0 and 18446744073709551615 are the two ends of the 64-bit
  // range.
  EXPECT_EQ(framedReply(42, CommandReply::success(nullptr)), R"(42:{"ok":true,"value":null})");
  EXPECT_EQ(framedReply(0, CommandReply::failure("Command nope not found")),
            R"(0:{"error":"Command nope not found","ok":false})");
  EXPECT_EQ(framedReply(18446744073709551615u, CommandReply::success("a:b")),
            R"(18446744073709551615:{"ok":true,"value":"a:b"})");
}

TEST(Bridge, ScriptPostsToTheRegisteredHandlerAndNamesTheGlobal) {
  const std::string script(bridgeScript());
  // The script spells the handler's name in its own text while the host has it as a constant; if
  // the two drifted apart, the page would post to a name other than the host's.
  EXPECT_NE(script.find("messageHandlers." + std::string(kBridgeHandlerName)), std::string::npos);
  EXPECT_NE(script.find("'mirvaneHost'"), std::string::npos);
}

}  // namespace
}  // namespace mirvane::host
