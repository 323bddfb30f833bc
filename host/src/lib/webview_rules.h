#pragma once
// What the WebView2 web view decides by rule, kept free of the web view so that it can be tested
// on any platform: the headers of a page response, which addresses it may show, which links go
// to the system's handler, and the text of the strings the page posts.

#include <string>
#include <string_view>

namespace mirvane::host {

// The header block of a page response: the media type and nothing else (no policy header).
std::string assetResponseHeaders(std::string_view mediaType);

// Whether the web view may navigate a frame (the top one or any other) to `uri`: only to the
// app's own origin.
bool allowsNavigation(std::string_view uri);

// Whether a link that asks for a new window goes to the system's default handler: http, https,
// mailto and tel addresses, the scheme matched in any letter case.
bool opensInSystemHandler(std::string_view uri);

// Whether an entry of the web view's own context menu stays, by its unlocalized name (the English
// label in lower camel case): the editing entries do; those that would leave, reload, save or
// print the page, or show its source, do not. Separators are kept or dropped by keptMenuEntries.
bool keepsContextMenuEntry(std::string_view name);

// A string the page posted (UTF-16, as the web view hands it over) as UTF-8. A lone surrogate,
// which no JSON text of the bridge holds, becomes a NUL byte, which no JSON text may hold either:
// the message then fails to parse instead of carrying a changed character.
std::string pageTextToUtf8(std::u16string_view text);

}  // namespace mirvane::host
