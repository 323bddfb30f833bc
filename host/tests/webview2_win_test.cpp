// The WebView2 web view where no runtime is installed (as under Wine): the failure reaches the
// shell with the system's code, and nothing of the page is reported. The loader fails before it
// looks at the window, so a message-only window serves, and no display is needed.

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "assets.h"
#include "win32_webview.h"

namespace mirvane::host::win {
namespace {

struct Window {
  HWND hwnd = nullptr;
  Window() {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = ::DefWindowProcW;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = L"MirvaneWebViewTest";
    ::RegisterClassExW(&cls);
    hwnd = ::CreateWindowExW(0, cls.lpszClassName, L"test", 0, 0, 0, 640, 480, HWND_MESSAGE,
                             nullptr, cls.hInstance, nullptr);
  }
  ~Window() {
    if (hwnd) ::DestroyWindow(hwnd);
  }
};

TEST(WebView2, WithoutARuntimeTheFailureReachesTheShellWithTheSystemsCode) {
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    Window window;
    ASSERT_NE(window.hwnd, nullptr);
    std::optional<HRESULT> error;
    std::string what;
    int messages = 0;
    WebViewEvents events;
    events.pageMessage = [&](std::string_view) { ++messages; };
    events.failed = [&](std::string_view step, HRESULT code) {
      EXPECT_FALSE(error) << "reported twice";
      what = step;
      error = code;
    };
    std::unique_ptr<WebView> view = createWebView(window.hwnd, pageAssets(), events);
    // The loader may answer at once or through its handler: wait for either, on this thread's
    // message loop, which is where the handler would run.
    MSG msg;
    while (!error && ::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << std::hex << *error;
    EXPECT_NE(what.find("web view"), std::string::npos) << what;
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(messages, 0);
  }
  ::CoUninitialize();
}

}  // namespace
}  // namespace mirvane::host::win
