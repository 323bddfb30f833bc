#include "bridge.h"

#include <gtest/gtest.h>

#include "app_config.h"
#include "test_util.h"

namespace mirvane::host {
namespace {

// What the page's promise would settle with for one message that needs no window.
std::string settle(std::string_view message) {
  auto parsed = parse_bridge_message(message);
  if (auto* error = std::get_if<std::string>(&parsed)) return "bad: " + *error;
  const auto& request = std::get<BridgeRequest>(parsed);
  if (auto* invoke = std::get_if<InvokeRequest>(&request)) {
    return encode_reply(handle_request(*invoke));
  }
  if (auto* refused = std::get_if<RefusedRequest>(&request)) {
    return encode_reply(handle_request(*refused));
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
      {R"({"kind":"invoke","command":"plugin:dialog|confirm","args":{}})",
       R"({"error":"Command plugin:dialog|confirm not allowed by ACL","ok":false})"},
      {R"({"kind":"opener.open","url":"https://example.com"})",
       R"({"error":"Command opener.open not allowed by ACL","ok":false})"},
      {R"({"kind":"dialog.save","options":{}})", "dialog"},
      {R"({"kind":"invoke","command":5})", "bad: invalid bridge message"},
      {R"({"command":"save_png"})", "bad: invalid bridge message"},
      {"not json", "bad: invalid bridge message"},
  };
  for (const Case& c : cases) EXPECT_EQ(settle(c.message), c.expected) << c.message;
  EXPECT_EQ(test::read_bytes(p), "hi");
}

TEST(Bridge, SaveDialogOptionsAndResult) {
  auto parsed = parse_bridge_message(
      R"({"kind":"dialog.save","options":{"defaultPath":"hero_packed.png",)"
      R"("filters":[{"name":"PNG","extensions":["png"]},{"name":"All","extensions":["*", 3]}]}})");
  const auto& request = std::get<SaveDialogRequest>(std::get<BridgeRequest>(parsed));
  EXPECT_EQ(request.default_path, "hero_packed.png");
  ASSERT_EQ(request.filters.size(), 2u);
  EXPECT_EQ(request.filters[0].name, "PNG");
  EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{"png"});
  EXPECT_EQ(request.filters[1].extensions, std::vector<std::string>{"*"});

  EXPECT_EQ(encode_reply(save_dialog_reply(request, std::nullopt)), R"({"ok":true,"value":null})");
  EXPECT_EQ(encode_reply(save_dialog_reply(request, "/home/u/out/sheet")),
            R"({"ok":true,"value":"/home/u/out/sheet.png"})");
  EXPECT_EQ(save_dialog_reply(SaveDialogRequest{}, "/home/u/sheet").value, "/home/u/sheet");
}

TEST(Bridge, DefaultExtensionIsAddedOnlyToANameWithoutOne) {
  const std::pair<std::string, std::string> cases[] = {
      {"/d/sheet", "/d/sheet.png"},     {"/d/sheet.png", "/d/sheet.png"},
      {"/d/sheet.PNG", "/d/sheet.PNG"}, {"/d/sheet.v2", "/d/sheet.v2"},
      {"/d.x/sheet", "/d.x/sheet.png"}, {"/d/.hidden", "/d/.hidden.png"},
      {"/d/sheet.", "/d/sheet.png"},    {"sheet", "sheet.png"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(with_default_extension(in, "png"), out) << in;
}

TEST(Bridge, RepliesStayValidJsonForPathsThatAreNotUtf8) {
  const std::string reply = encode_reply(CommandReply::failure("failed to write /d/\xff: x"));
  EXPECT_TRUE(nlohmann::json::accept(reply)) << reply;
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
  for (const auto& [uri, ok] : cases) EXPECT_EQ(is_app_uri(uri), ok) << uri;
  EXPECT_EQ(app_uri_path("mirvane://app/main.js?v=1"), "/main.js?v=1");
  EXPECT_EQ(app_uri_path("mirvane://app"), "");
}

TEST(Bridge, ScriptPostsToTheRegisteredHandlerAndNamesTheGlobal) {
  const std::string script(bridge_script());
  EXPECT_NE(script.find("messageHandlers." + std::string(kBridgeHandlerName)), std::string::npos);
  EXPECT_NE(script.find("'mirvaneHost'"), std::string::npos);
}

}  // namespace
}  // namespace mirvane::host
