#pragma once
// What the web view decides by rule, kept free of the web view so that it can be tested on any
// platform: the headers of a page response, which addresses it may show, which links go to the
// system's handler, which context-menu entries stay, and the text of the strings the page posts.
// Both backends apply these rules through the shell; none is written again in a backend.

#include <string>
#include <string_view>
#include <vector>

namespace mirvane::host {

// The header block of a page response: the media type and nothing else (no policy header).
std::string assetResponseHeaders(std::string_view mediaType);

// Whether the web view may navigate a frame (the top one or any other) to `uri`: only to the
// app's own origin.
bool allowsNavigation(std::string_view uri);

// Whether a link that asks for a new window goes to the system's default handler: http, https,
// mailto and tel addresses, the scheme matched in any letter case.
bool opensInSystemHandler(std::string_view uri);

// A request to show `uri`: a navigation of a frame, or a new window (a link with target "_blank"
// or a script's window.open: `newTarget`; a link clicked with Ctrl or Shift held).
struct NavigationRequest {
  std::string_view uri;
  bool newTarget = false;
  bool ctrl = false;
  bool shift = false;
  bool byUser = false;  // a click or key of the user's, not a script on its own
};

// Show: the web view loads it. OpenInSystem: the system's default handler gets it and the web
// view nothing. Refuse: nothing happens. No second window is ever opened.
enum class NavigationVerdict { Show, OpenInSystem, Refuse };

// A request that asks for a new window goes to the system's handler when the user made it and
// opensInSystemHandler takes its address; any other is refused. Otherwise it is shown when
// allowsNavigation takes its address.
NavigationVerdict judgeNavigation(const NavigationRequest& request);

// Whether an entry of the web view's own context menu stays, by its unlocalized name (the English
// label in lower camel case, as WebView2 names them; the GTK backend names WebKit's entries so):
// the editing entries do; those that would leave, reload, save or print the page, or show its
// source, do not. Separators are kept or dropped by keptMenuEntries.
bool keepsContextMenuEntry(std::string_view name);

// For the entries left, in order (true for a separator): whether each stays. A separator stays
// only between two entries that stay: none first, none last, none doubled.
std::vector<bool> keptMenuEntries(const std::vector<bool>& isSeparator);

// A string the page posted (UTF-16, as the web view hands it over) as UTF-8. A lone surrogate,
// which no JSON text of the bridge holds, becomes a NUL byte, which no JSON text may hold either:
// the message then fails to parse instead of carrying a changed character.
std::string pageTextToUtf8(std::u16string_view text);

}  // namespace mirvane::host
