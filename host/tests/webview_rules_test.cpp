/*
 * Checks the web view's decisions as plain functions, with no web view running: response headers,
 * navigation, links for the system, context menu entries and the conversion of page text to UTF-8.
 * Most tests walk a table of inputs and expected results and print the input on failure. The last
 * ones join the conversion to the bridge parser, to show that a character cut in half makes a
 * message fail instead of changing its text. On Windows the conversion is also compared with the
 * system's own.
 */
#include "webview_rules.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "assets.h"
#include "bridge.h"

namespace mirvane::host {
namespace {

TEST(WebViewRules, ResponseHeadersCarryTheMediaTypeAlone) {
  struct Case {
    std::string_view path;
    std::string_view headers;
  };
  // The query is ignored when the type is chosen, but letter case counts: "/Main.JS" does not
  // match "/main.js" and gets text/html, as the unknown "/favicon.ico" does.
  const Case cases[] = {
      {"/", "Content-Type: text/html"},
      {"/index.html", "Content-Type: text/html"},
      {"/main.js?v=1", "Content-Type: text/javascript"},
      {"/styles.css", "Content-Type: text/css"},
      {"/favicon.ico", "Content-Type: text/html"},
      {"/Main.JS", "Content-Type: text/html"},
  };
  for (const Case& c : cases) {
    const std::string headers = assetResponseHeaders(serveAsset(pageAssets(), c.path).mediaType);
    EXPECT_EQ(headers, c.headers) << c.path;
    // One header line: no policy header and no line break a second header could follow.
    EXPECT_EQ(headers.find_first_of("\r\n"), std::string::npos) << c.path;
  }
}

TEST(WebViewRules, NavigationStaysOnTheAppsOrigin) {
  struct Case {
    std::string_view uri;
    bool allowed;
  };
  const Case cases[] = {
      {"mirvane://app/index.html", true},
      {"mirvane://app/", true},
      {"mirvane://app", true},
      {"mirvane://app?x=1", true},
      {"mirvane://app#top", true},
      {"mirvane://app.example.org/index.html", false},
      {"mirvane://app@example.org/", false},
      {"mirvane://app:8080/", false},
      {"mirvane://apps/", false},
      {"mirvane://other/index.html", false},
      {"mirvane:app/index.html", false},
      {"https://app/index.html", false},
      {"http://mirvane.app/", false},
      {"about:blank", false},
      {"data:text/html,<p>hi</p>", false},
      {"javascript:alert(1)", false},
      {"file:///C:/Users/me/index.html", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(allowsNavigation(c.uri), c.allowed) << c.uri;
}

TEST(WebViewRules, OnlyWebMailAndPhoneLinksGoToTheSystemHandler) {
  struct Case {
    std::string_view uri;
    bool opens;
  };
  // The scheme is compared whole and without regard to case, up to its colon. So "httpx:" and
  // "shttp:" fail, as do a leading space, a missing colon ("https") and an empty scheme
  // (":https").
  const Case cases[] = {
      {"https://example.org/page", true},
      {"http://example.org", true},
      {"HTTPS://EXAMPLE.ORG", true},
      {"mailto:someone@example.org", true},
      {"MailTo:someone@example.org", true},
      {"tel:+15555550100", true},
      {"file:///C:/Windows/notepad.exe", false},
      {"javascript:alert(1)", false},
      {"mirvane://app/index.html", false},
      {"ms-settings:privacy", false},
      {"httpx://example.org", false},
      {"shttp://example.org", false},
      {" https://example.org", false},
      {"https", false},
      {":https", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(opensInSystemHandler(c.uri), c.opens) << c.uri;
}

TEST(WebViewRules, TheContextMenuKeepsItsEditingEntriesOnly) {
  struct Case {
    std::string_view name;
    bool kept;
  };
  // This is a list of what may stay, so a name it does not know, such as "other", is dropped.
  // Names match exactly: "copy" is kept and "Copy" is not.
  const Case cases[] = {
      {"cut", true},
      {"copy", true},
      {"paste", true},
      {"selectAll", true},
      {"undo", true},
      {"redo", true},
      {"emoji", true},
      {"spellCheck", true},
      {"pasteAsPlainText", true},
      {"pasteAndMatchStyle", true},
      {"delete", true},
      {"inputMethods", true},
      {"unicodeControlCharacter", true},
      {"back", false},
      {"forward", false},
      {"reload", false},
      {"saveAs", false},
      {"print", false},
      {"inspectElement", false},
      {"viewPageSource", false},
      {"createQrCode", false},
      {"share", false},
      {"openLinkInNewWindow", false},
      {"saveImageAs", false},
      {"other", false},
      {"Copy", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(keepsContextMenuEntry(c.name), c.kept) << c.name;
}

// "-" a separator, "x" another entry; the result keeps only what stays.
std::string keptMenu(const std::string& menu) {
  std::vector<bool> separators;
  for (char c : menu) separators.push_back(c == '-');
  // Returns one flag per entry, in the order given, so the same index serves the menu and the
  // result.
  const std::vector<bool> keep = keptMenuEntries(separators);
  std::string out;
  for (size_t i = 0; i < menu.size(); ++i) {
    if (keep[i]) out += menu[i];
  }
  return out;
}

TEST(WebViewRules, ContextMenuSeparatorsStayOnlyBetweenEntries) {
  // Separators at either end go and a run between entries shrinks to one. In "--x---x--" the two
  // at each end are dropped and the middle three become one, giving "x-x"; in "x-x-xx-" only the
  // last goes.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},    {"-", ""},   {"--", ""},      {"x", "x"},           {"x-x", "x-x"},
      {"-x", "x"}, {"x-", "x"}, {"x--x", "x-x"}, {"--x---x--", "x-x"}, {"x-x-xx-", "x-x-xx"},
  };
  for (const auto& [menu, expected] : cases) EXPECT_EQ(keptMenu(menu), expected) << menu;
}

// A request for a new window (a "_blank" target, Ctrl or Shift held) goes to the system's handler
// when the user made it on a web, mail or phone address; no second window ever opens.
TEST(WebViewRules, NewWindowLinksGoToTheSystemHandlerAndNothingElseLeaves) {
  using V = NavigationVerdict;
  // Any one of `newTarget`, `ctrl` and `shift` makes the request one for a new window. `byUser`
  // changes the verdict only then.
  struct Case {
    std::string_view uri;
    bool newTarget, ctrl, shift, byUser;
    V verdict;
  };
  // A plain click on a web address is refused, not sent to the system; the same address with a new
  // target is opened there, but only if the user asked. The app's own pages are shown in place and
  // refused as a new window.
  const Case cases[] = {
      {"mirvane://app/index.html", false, false, false, false, V::Show},
      {"mirvane://app/index.html", false, false, false, true, V::Show},
      {"https://example.org/", false, false, false, true, V::Refuse},
      {"about:blank", false, false, false, false, V::Refuse},
      {"https://example.org/", true, false, false, true, V::OpenInSystem},
      {"http://example.org/", false, true, false, true, V::OpenInSystem},
      {"mailto:a@example.org", false, false, true, true, V::OpenInSystem},
      {"TEL:+123", true, true, true, true, V::OpenInSystem},
      {"https://example.org/", true, false, false, false, V::Refuse},  // a script's own
      {"mirvane://app/index.html", true, false, false, true, V::Refuse},
      {"mirvane://app/index.html", false, true, false, true, V::Refuse},
      {"file:///etc/passwd", true, false, false, true, V::Refuse},
      {"javascript:alert(1)", false, false, true, true, V::Refuse},
      {"about:blank", true, false, false, false, V::Refuse},
  };
  for (const Case& c : cases) {
    // The values fill the navigation's fields by position. Four of them are bools, so swapping two
    // would still compile and test the wrong thing.
    EXPECT_EQ(judgeNavigation({c.uri, c.newTarget, c.ctrl, c.shift, c.byUser}), c.verdict)
        << c.uri << " new=" << c.newTarget << " ctrl=" << c.ctrl << " shift=" << c.shift
        << " user=" << c.byUser;
  }
}

TEST(WebViewRules, PageTextBecomesUtf8AndLoneSurrogatesCannotPassAsText) {
  struct Case {
    std::u16string text;
    std::string utf8;
  };
  // The pairs sit on both sides of each change in encoded length: U+007F and U+0080, U+07FF and
  // U+0800, U+FFFF and U+10000. U+D7FF and U+E000 border the surrogate range. Each surrogate
  // without its partner becomes one NUL byte, also when the two halves come in the wrong order.
  // Expected strings with a NUL need an explicit length, since a C string would end there.
  const Case cases[] = {
      {u"", ""},
      {u"1:0/1:{\"kind\":\"invoke\"}", "1:0/1:{\"kind\":\"invoke\"}"},
      {u"\u007f\u0080", "\x7f\xc2\x80"},
      {u"caf\u00e9", "caf\xc3\xa9"},
      {u"\u07ff\u0800", "\xdf\xbf\xe0\xa0\x80"},
      {u"\u20ac", "\xe2\x82\xac"},
      {u"\ud7ff\ue000\uffff", "\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {u"\U00010000\U0010FFFF", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      {std::u16string(1, char16_t{0xD83D}), std::string(1, '\0')},
      {std::u16string(1, char16_t{0xDE00}), std::string(1, '\0')},
      {std::u16string{char16_t{0xD83D}, u'a'}, std::string("\0a", 2)},
      {std::u16string{char16_t{0xDE00}, char16_t{0xD83D}}, std::string(2, '\0')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pageTextToUtf8(c.text), c.utf8) << c.utf8;
  }
}

// A message cut inside a character reaches the host as two pieces, each with half of it: the
// message fails to parse rather than carrying some other character to a file.
TEST(WebViewRules, AMessageCutInsideACharacterFailsToParse) {
  const std::u16string message =
      u"{\"kind\":\"invoke\",\"command\":\"save_text\",\"args\":"
      u"{\"path\":\"a.json\",\"content\":\"\U0001F600\"}}";
  // The emoji is stored as D83D DE00, so one past D83D falls between the halves: the first piece
  // ends in a lone high surrogate and the second starts with a lone low one.
  const size_t cut = message.find(char16_t{0xD83D}) + 1;
  // Each half is converted by itself, so the content holds two NUL bytes where the four bytes of
  // the emoji belong. JSON allows no raw control character inside a string, which is what makes
  // the parse fail.
  const std::string joined =
      pageTextToUtf8(message.substr(0, cut)) + pageTextToUtf8(message.substr(cut));
  // The string alternative of the result is the parser's error text.
  EXPECT_TRUE(std::holds_alternative<std::string>(parseBridgeMessage(joined)));
  // The same message in one piece is a request.
  EXPECT_TRUE(std::holds_alternative<BridgeRequest>(parseBridgeMessage(pageTextToUtf8(message))));
}

#ifdef _WIN32
// The system's own conversion agrees on every code point, each alone and all in one string.
TEST(WebViewRules, PageTextMatchesTheSystemsConversion) {
  std::u16string all;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    // A surrogate is no character by itself, and with WC_ERR_INVALID_CHARS a single one would make
    // the system refuse the whole string.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x10000) {
      all += static_cast<char16_t>(c);
    } else {
      // Splits the 20 bits above 0x10000 into two halves of ten. For U+1F600 the rest is 0xF600:
      // the upper bits give 0x3D, so D83D, and the lower ones 0x200, so DE00.
      all += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      all += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  // wchar_t has 16 bits on Windows, so both types hold the same UTF-16 units.
  const auto* wide = reinterpret_cast<const wchar_t*>(all.data());
  // 2,160,639 units, well within an int.
  const int n = static_cast<int>(all.size());
  // With no output buffer the call only returns the size needed. The length is passed explicitly,
  // so no terminating NUL is counted.
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, n, nullptr, 0, nullptr, nullptr);
  // Zero means the conversion failed, and there would be nothing to compare with.
  ASSERT_GT(bytes, 0);
  std::string expected(static_cast<size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, n, expected.data(), bytes, nullptr,
                        nullptr);
  // Compared as a bool because EXPECT_EQ would print both strings on failure, over four million
  // bytes each.
  EXPECT_TRUE(pageTextToUtf8(all) == expected);
  // And the system refuses what becomes a NUL here.
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD83D), L'b'};
  // The lone D83D between two good letters is enough for the call to return 0, whereas
  // pageTextToUtf8 goes on and marks the place with a NUL.
  EXPECT_EQ(
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 3, nullptr, 0, nullptr, nullptr),
      0);
}
#endif

}  // namespace
}  // namespace mirvane::host
