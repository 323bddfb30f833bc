// A web view without WebView2, for the window tests: a child window filling the client area that
// takes the page's strings from standard input, one a line, and writes what the shell posts to
// the page on standard output, one a line. Lines starting with '#' ask about the window instead:
//   #state   answers "#state client=WxH view=WxH dpi=N awareness=A zoomed=0|1 icon=WxH
//            smallicon=WxH", A being the window's DPI_AWARENESS (2: per monitor)
// MIRVANE_STANDIN_FAIL=now makes creation fail at once, =later once the loop runs, as WebView2
// does when its runtime is missing.

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "win32_webview.h"

namespace mirvane::host::win {
namespace {

constexpr UINT kLineMessage = WM_APP;      // lParam: a std::string from standard input
constexpr UINT kFailMessage = WM_APP + 1;  // fail as a missing runtime does
constexpr wchar_t kViewClass[] = L"MirvaneStandinView";

void writeLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::string sizeOf(const RECT& r) {
  return std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

std::string iconSize(HICON icon) {
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return "none";
  BITMAP bm{};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return std::to_string(bm.bmWidth) + "x" + std::to_string(bm.bmHeight);
}

class StandinView final : public WebView {
 public:
  StandinView(HWND main, const WebViewEvents& events) : main_(main), events_(events) {}

  ~StandinView() override {
    if (child_) DestroyWindow(child_);
  }

  bool create() {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = viewProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    cls.lpszClassName = kViewClass;
    RegisterClassExW(&cls);
    child_ = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, main_, nullptr,
                             cls.hInstance, nullptr);
    if (!child_) return false;
    SetWindowLongPtrW(child_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The reader ends with the process.
    std::thread(readLines, child_).detach();
    return true;
  }

  void setBounds(const RECT& bounds) override {
    MoveWindow(child_, bounds.left, bounds.top, bounds.right - bounds.left,
               bounds.bottom - bounds.top, TRUE);
  }

  void postToPage(std::string_view text) override { writeLine(text); }

  // The child takes the keyboard, as the web view's own window does.
  void focus() override { SetFocus(child_); }

  void windowMoved() override {}

  void fail() {
    events_.failed("starting the stand-in web view", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  }

  void failLater() { PostMessageW(child_, kFailMessage, 0, 0); }

 private:
  static void readLines(HWND child) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string pending;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      pending.append(buffer, n);
      size_t start = 0;
      for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        size_t stop = end;
        if (stop > start && pending[stop - 1] == '\r') --stop;
        auto* line = new std::string(pending, start, stop - start);
        if (!PostMessageW(child, kLineMessage, 0, reinterpret_cast<LPARAM>(line))) delete line;
      }
      pending.erase(0, start);
    }
  }

  void onLine(const std::string& line) {
    if (line == "#state") {
      RECT client{}, view{};
      GetClientRect(main_, &client);
      GetWindowRect(child_, &view);
      const auto icon = reinterpret_cast<HICON>(GetClassLongPtrW(main_, GCLP_HICON));
      const auto small = reinterpret_cast<HICON>(GetClassLongPtrW(main_, GCLP_HICONSM));
      writeLine(
          "#state client=" + sizeOf(client) + " view=" + sizeOf(view) +
          " dpi=" + std::to_string(GetDpiForWindow(main_)) + " awareness=" +
          std::to_string(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(main_))) +
          " zoomed=" + (IsZoomed(main_) ? "1" : "0") + " icon=" + iconSize(icon) +
          " smallicon=" + iconSize(small));
    } else {
      events_.pageMessage(line);
    }
  }

  static LRESULT CALLBACK viewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<StandinView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == kLineMessage) {
      const std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lParam));
      self->onLine(*line);
      return 0;
    }
    if (self && message == kFailMessage) {
      self->fail();
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  HWND main_;
  HWND child_ = nullptr;
  const WebViewEvents& events_;
};

}  // namespace

std::unique_ptr<WebView> createWebView(HWND window, const AssetTable&,
                                       const WebViewEvents& events) {
  const char* failMode = std::getenv("MIRVANE_STANDIN_FAIL");
  const std::string_view mode = failMode ? failMode : "";
  auto view = std::make_unique<StandinView>(window, events);
  if (mode == "now") {
    view->fail();
    return nullptr;
  }
  if (!view->create()) {
    events.failed("creating the stand-in's window", HRESULT_FROM_WIN32(GetLastError()));
    return nullptr;
  }
  if (mode == "later") view->failLater();
  return view;
}

}  // namespace mirvane::host::win
