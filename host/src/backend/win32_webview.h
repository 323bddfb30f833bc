#pragma once
// The seam between the Win32 shell (win32_window.cpp) and the web view it hosts: WebView2 in the
// program (webview2.cpp), a stand-in in the window tests. Every call and callback runs on the UI
// thread. The web view carries the page's strings; the shell reads and answers them.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "assets.h"
#include "webview_rules.h"

namespace mirvane::host::win {

// What the shell asks of the web view once it exists.
class WebView {
 public:
  virtual ~WebView() = default;
  // Fills `bounds` of the window's client area (physical pixels).
  virtual void setBounds(const RECT& bounds) = 0;
  // Posts one string to the page, where the bridge script reads it as a message event.
  virtual void postToPage(std::string_view text) = 0;
  // Gives the page the keyboard; the shell calls it whenever its window takes the focus.
  virtual void focus() = 0;
  // The window moved on the screen: the web view's popups and accessibility follow it.
  virtual void windowMoved() = 0;
};

// What the web view tells the shell.
struct WebViewEvents {
  // One string the page posted, from the app's own origin, in arrival order.
  std::function<void(std::string_view text)> pageMessage;
  // Whether a frame may show the address it is about to load, or a new window was asked for; the
  // shell's page policy, which also hands links to the system's handler. Without a shell: the
  // app's own origin, and no new window.
  std::function<bool(const NavigationRequest& request)> navigation =
      [](const NavigationRequest& r) { return judgeNavigation(r) == NavigationVerdict::Show; };
  // The web view could not be created, or its process ended before the page loaded (later ones
  // are recovered from): `what` names the step, `error` is the system's code. The shell reports
  // it and ends the process, unless its window is already gone.
  std::function<void(std::string_view what, HRESULT error)> failed;
};

// Starts creating the web view inside `window`, showing the page from `assets`. Either returns
// the view (which may still be starting: it loads the page by itself once it can) or calls
// `events.failed`, at once or later. `events` and `assets` outlive the view.
std::unique_ptr<WebView> createWebView(HWND window, const AssetTable& assets,
                                       const WebViewEvents& events);

}  // namespace mirvane::host::win
