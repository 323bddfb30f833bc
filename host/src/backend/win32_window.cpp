// The Win32 shell of the Windows program: DPI awareness, the main window with its size rules and
// frame colour, the event loop, the page bridge and the save dialog. The web view inside the
// window comes through win32_webview.h; only this file and the web view's know Win32.

#include <windows.h>
// The rest need windows.h first.
#include <dwmapi.h>
#include <objbase.h>
#include <ole2.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app_config.h"
#include "assets.h"
#include "bridge.h"
#include "shell.h"
#include "start.h"
#include "win32_webview.h"
#include "write_check.h"

namespace mirvane::host {
namespace {

using win::WebView;
using win::WebViewEvents;

constexpr int kIconResource = 32512;
constexpr UINT kReadyMessage = WM_APP;              // the loop runs: create the web view
constexpr UINT kSaveDoneMessage = WM_APP + 1;       // lParam: the SaveJob a worker finished
constexpr UINT kAskMessage = WM_APP + 2;            // lParam: the AskJob to put to the user
constexpr UINT kOpenMessage = WM_APP + 3;           // lParam: the std::wstring to open
constexpr DWORD kDarkModeAttribute = 20;            // DWMWA_USE_IMMERSIVE_DARK_MODE
constexpr DWORD kDarkModeAttributeBefore2004 = 19;  // its number in Windows 10 before 2004
constexpr wchar_t kWindowClass[] = L"MirvaneMainWindow";
// The page's background, shown where the web view has not drawn yet (while resizing).
constexpr COLORREF kPageBackground = RGB(0x1b, 0x1d, 0x23);

// --- Text ----------------------------------------------------------------------------------------

// Strict: text that is not UTF-8 gives nothing.
std::optional<std::wstring> toWide(std::string_view text) {
  if (text.empty()) return std::wstring();
  if (text.size() > INT32_MAX) return std::nullopt;
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), n);
  return out;
}

// UTF-16 to UTF-8 that keeps every unit: an unpaired surrogate becomes its own three bytes, which
// are not UTF-8, so that checkSaveChoice sees a name the page cannot be given.
std::string toUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
      ++i;
    }
    appendUtf8(out, c);
  }
  return out;
}

// toUtf8 undone: every unit back as it was, an unpaired surrogate's three bytes included.
std::wstring toWideKeepingUnits(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (i + n > text.size()) break;
    uint32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (c >= 0x10000) {
      out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
    i += n;
  }
  return out;
}

std::string hex(HRESULT error) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(error));
  return code;
}

// The system's text for `error` without its line break; the code where the system has none.
std::string systemText(HRESULT error) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return text.empty() ? "error " + hex(error) : toUtf8(text);
}

// --- Process end ---------------------------------------------------------------------------------

// The program has no console: the report reaches the standard error handle only when it was
// redirected, which is written directly so that no runtime buffering can lose it.
[[noreturn]] void fatal(const std::string& message) {
  const std::string line = "Mirvane could not start: " + message + "\n";
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err && err != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
  ExitProcess(static_cast<UINT>(kFatalExitStatus));
}

[[noreturn]] void startFailed(std::string_view what, HRESULT error) {
  fatal("Failed to setup app: " + systemText(error) + " (" + std::string(what) + ", " + hex(error) +
        ")");
}

// --- DPI -----------------------------------------------------------------------------------------

template <typename F>
F procedure(HMODULE module, const char* name) {
  if (!module) return nullptr;
  // GetProcAddress hands out every entry under one type; the named one has type F.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Per-monitor v2, else per-monitor v1 through the same call; where user32 lacks that call,
// per-monitor through shcore's per-process call; where that is missing too, system-wide.
void declareDpiAwareness() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto set =
          procedure<SetContext>(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")) {
    if (!set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
      set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    }
    return;
  }
  using SetAwareness = HRESULT(WINAPI*)(int);
  constexpr int kPerMonitorDpiAware = 2;  // PROCESS_PER_MONITOR_DPI_AWARE
  if (auto set = procedure<SetAwareness>(LoadLibraryW(L"shcore.dll"), "SetProcessDpiAwareness")) {
    set(kPerMonitorDpiAware);
    return;
  }
  SetProcessDPIAware();
}

// The window's scale; the system's where the per-window call is missing (before Windows 10).
UINT windowDpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get = procedure<GetDpi>(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
  if (get) {
    if (const UINT dpi = get(window)) return dpi;
  }
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// The outer size of a window of `window`'s styles whose client area is width × height logical
// pixels at `dpi`.
SIZE outerSize(HWND window, int width, int height, UINT dpi) {
  const int scale = static_cast<int>(dpi);
  RECT r{0, 0, MulDiv(width, scale, USER_DEFAULT_SCREEN_DPI),
         MulDiv(height, scale, USER_DEFAULT_SCREEN_DPI)};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  using Adjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjust =
      procedure<Adjust>(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi");
  if (adjust) {
    adjust(&r, style, FALSE, exStyle, dpi);
  } else {
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
  }
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// `r` made no larger than `area` and moved inside it.
RECT fitInside(const RECT& r, const RECT& area) {
  const LONG width = std::min(r.right - r.left, area.right - area.left);
  const LONG height = std::min(r.bottom - r.top, area.bottom - area.top);
  const LONG left = std::clamp(r.left, area.left, area.right - width);
  const LONG top = std::clamp(r.top, area.top, area.bottom - height);
  return RECT{left, top, left + width, top + height};
}

// --- Frame colour --------------------------------------------------------------------------------

// Dark when the user chose dark apps; light when the setting is light or absent.
void applyFrameTheme(HWND window, bool repaint) {
  DWORD light = 1;
  DWORD size = sizeof light;
  RegGetValueW(HKEY_CURRENT_USER,
               L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
               L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  const BOOL dark = light == 0 ? TRUE : FALSE;
  if (FAILED(DwmSetWindowAttribute(window, kDarkModeAttribute, &dark, sizeof dark))) {
    DwmSetWindowAttribute(window, kDarkModeAttributeBefore2004, &dark, sizeof dark);
  }
  // Windows 10 draws the caption in the new colour only when it is drawn again for activation;
  // Windows 11 does at once, and the toggle costs it nothing.
  if (repaint) {
    const bool active = GetActiveWindow() == window;
    SendMessageW(window, WM_NCACTIVATE, active ? FALSE : TRUE, 0);
    SendMessageW(window, WM_NCACTIVATE, active ? TRUE : FALSE, 0);
  }
}

// --- Shell state ---------------------------------------------------------------------------------

// The toolkit's duties for the shell, and what the window's handlers share.
struct Win32Shell final : Toolkit {
  const AssetTable* assets = nullptr;
  HWND window = nullptr;
  bool closed = false;  // the window is gone: the web view's late news is not wanted
  std::unique_ptr<WebView> view;
  WebViewEvents events;
  PieceId nextPiece = 0;
  Shell shell{*this};

  // The channel has no per-call replies: an answer goes out framed with its message's number.
  void reply(PieceId, std::optional<uint64_t> message, const CommandReply& r) override {
    if (message && view) view->postToPage(framedReply(*message, r));
  }
  void acknowledge(PieceId) override {}
  void showSaveDialog(const SaveDialogRequest& request, const std::optional<std::string>& again,
                      std::function<void(SaveDialogOutcome)> done) override;
  void ask(const Question& question, std::function<void(bool)> done) override;
  bool fileExists(const std::string& path) override {
    const auto wide = toWide(path);
    return wide && GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  // The system's handler may pump messages or show a box: never inside a web view event.
  void openInSystem(const std::string& uri) override {
    auto* target = new std::wstring(toWide(uri).value_or(L""));
    if (!PostMessageW(window, kOpenMessage, 0, reinterpret_cast<LPARAM>(target))) delete target;
  }
};

Win32Shell& shell() {
  static Win32Shell s;
  return s;
}

// --- Save dialog ---------------------------------------------------------------------------------

// Releases a COM pointer when it goes out of scope.
template <typename T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

// The dialog's starting folder and name. `folder` names the folder part of a proposed path; a
// proposal without one leaves the folder to the system.
struct Proposal {
  std::wstring folder;
  std::wstring name;
};

Proposal splitProposal(std::string_view path) {
  auto wide = toWide(path);
  if (!wide) return {};
  for (wchar_t& c : *wide) {
    if (c == L'/') c = L'\\';
  }
  const auto slash = wide->rfind(L'\\');
  if (slash == std::wstring::npos) return {{}, *wide};
  std::wstring folder = wide->substr(0, slash);
  // "C:" names the drive's current folder, "C:\" its root.
  if (folder.empty() || folder.back() == L':') folder += L'\\';
  return {folder, wide->substr(slash + 1)};
}

// Where the user left the dialog: the folder and the name as typed.
Proposal leftAt(const std::string& chosen) {
  const std::wstring wide = toWideKeepingUnits(chosen);
  const auto slash = wide.rfind(L'\\');
  return slash == std::wstring::npos ? Proposal{{}, wide}
                                     : Proposal{wide.substr(0, slash + 1), wide.substr(slash + 1)};
}

// One showing of the save dialog, carried to the dialog's thread and back.
struct SaveJob {
  HWND owner;
  SaveDialogRequest request;
  Proposal proposal;
  std::function<void(SaveDialogOutcome)> done;
  SaveDialogOutcome outcome;
};

// Shows the dialog once: S_OK with `chosen` set, the cancellation code, or another failure.
HRESULT showSaveDialog(HWND owner, const SaveDialogRequest& request, const Proposal& proposal,
                       std::wstring& chosen) {
  ComPtr<IFileSaveDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileSaveDialog, reinterpret_cast<void**>(&dialog.p));
  if (FAILED(hr)) return hr;
  FILEOPENDIALOGOPTIONS options = 0;
  if (SUCCEEDED(dialog->GetOptions(&options))) {
    dialog->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM);
  }
  // Filter names and patterns, kept alive until the dialog has them.
  std::vector<std::pair<std::wstring, std::wstring>> texts;
  for (const FileFilter& f : request.filters) {
    std::wstring patterns;
    for (const std::string& ext : f.extensions) {
      if (!patterns.empty()) patterns += L';';
      patterns += L"*." + toWide(ext).value_or(L"*");
    }
    if (patterns.empty()) patterns = L"*.*";
    texts.emplace_back(toWide(f.name).value_or(L""), std::move(patterns));
  }
  std::vector<COMDLG_FILTERSPEC> types;
  for (const auto& [name, pattern] : texts) types.push_back({name.c_str(), pattern.c_str()});
  if (!types.empty()) {
    dialog->SetFileTypes(static_cast<UINT>(types.size()), types.data());
    dialog->SetFileTypeIndex(1);
  }
  // A typed name without an extension gets the first filter's, before the overwrite question.
  if (!request.filters.empty() && !request.filters.front().extensions.empty()) {
    const auto ext = toWide(request.filters.front().extensions.front());
    if (ext && !ext->empty() && *ext != L"*") dialog->SetDefaultExtension(ext->c_str());
  }
  if (!proposal.folder.empty()) {
    ComPtr<IShellItem> folder;
    if (SUCCEEDED(SHCreateItemFromParsingName(proposal.folder.c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(&folder.p)))) {
      dialog->SetFolder(folder.p);
    }
  }
  if (!proposal.name.empty()) dialog->SetFileName(proposal.name.c_str());

  hr = dialog->Show(owner);
  if (FAILED(hr)) return hr;
  ComPtr<IShellItem> item;
  hr = dialog->GetResult(&item.p);
  if (FAILED(hr)) return hr;
  wchar_t* path = nullptr;
  hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(hr)) return hr;
  chosen = path;
  CoTaskMemFree(path);
  return S_OK;
}

// The dialog's own thread, waiting until the dialog is closed; then the job goes back to the UI
// thread. A thread of its own, so that its apartment is ours to choose (a pool thread may already
// be in the multithreaded one): OLE's, which the dialog's drag and drop needs.
void saveDialogWorker(SaveJob* job) {
  HRESULT hr = OleInitialize(nullptr);
  if (SUCCEEDED(hr)) {
    std::wstring chosen;
    hr = showSaveDialog(job->owner, job->request, job->proposal, chosen);
    OleUninitialize();
    if (SUCCEEDED(hr)) job->outcome = {SaveDialogOutcome::Kind::Chosen, toUtf8(chosen), {}};
  }
  if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
    job->outcome = {
        SaveDialogOutcome::Kind::Failed, {}, "failed to show the save dialog: " + systemText(hr)};
  }
  if (!PostMessageW(job->owner, kSaveDoneMessage, 0, reinterpret_cast<LPARAM>(job))) delete job;
}

void finishSaveDialog(SaveJob* finished) {
  const std::unique_ptr<SaveJob> job(finished);
  job->done(std::move(job->outcome));
}

void Win32Shell::showSaveDialog(const SaveDialogRequest& request,
                                const std::optional<std::string>& again,
                                std::function<void(SaveDialogOutcome)> done) {
  auto* job = new SaveJob{window,
                          request,
                          again ? leftAt(*again) : splitProposal(request.defaultPath),
                          std::move(done),
                          {}};
  try {
    std::thread(saveDialogWorker, job).detach();
  } catch (const std::system_error& e) {
    job->outcome = {SaveDialogOutcome::Kind::Failed,
                    {},
                    std::string("failed to show the save dialog: ") + e.what()};
    if (!PostMessageW(window, kSaveDoneMessage, 0, reinterpret_cast<LPARAM>(job))) {
      finishSaveDialog(job);
    }
  }
}

// --- Questions -----------------------------------------------------------------------------------

struct AskJob {
  Question question;
  std::function<void(bool)> done;
};

// Worded as the system's save dialog words its own. No is the default: Enter replaces nothing.
void askNow(AskJob* asked) {
  const std::unique_ptr<AskJob> job(asked);
  const Question& q = job->question;
  bool accepted = false;
  switch (q.kind) {
    case Question::Kind::ReplaceChosen: {
      const std::wstring text =
          toWide(q.path).value_or(L"") + L" already exists.\nDo you want to replace it?";
      accepted = MessageBoxW(shell().window, text.c_str(), L"Confirm Save As",
                             MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
      break;
    }
    case Question::Kind::NameUnusable:
      MessageBoxW(shell().window,
                  L"This name cannot be used: its folder or file name holds characters that the "
                  L"export cannot pass on. Choose another folder or name.",
                  L"Cannot Save Here", MB_OK | MB_ICONERROR);
      break;
    case Question::Kind::ReplaceFiles: {
      const std::wstring text = toWide(q.words.primary + "\n\n" + q.words.secondary).value_or(L"");
      const std::wstring title = toWide(q.words.title).value_or(L"");
      accepted = MessageBoxW(shell().window, text.c_str(), title.c_str(),
                             MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
      break;
    }
  }
  job->done(accepted);
}

// A question is asked from the window's own loop, outside the web view's message handler.
void Win32Shell::ask(const Question& question, std::function<void(bool)> done) {
  auto* job = new AskJob{question, std::move(done)};
  if (!PostMessageW(window, kAskMessage, 0, reinterpret_cast<LPARAM>(job))) askNow(job);
}

void openNow(std::wstring* opened) {
  const std::unique_ptr<std::wstring> target(opened);
  ShellExecuteW(nullptr, L"open", target->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// --- Bridge --------------------------------------------------------------------------------------

void onPageMessage(std::string_view piece) {
  Win32Shell& s = shell();
  s.shell.takePiece(s.nextPiece++, piece);
}

// --- Window --------------------------------------------------------------------------------------

void fitViewToClient(HWND window) {
  if (!shell().view) return;
  RECT client{};
  GetClientRect(window, &client);
  shell().view->setBounds(client);
}

// A web view that fails once the window is closing changes nothing: the program ends with 0.
void webViewFailed(std::string_view what, HRESULT error) {
  if (!shell().closed) startFailed(what, error);
}

void createView(HWND window) {
  Win32Shell& s = shell();
  s.events.pageMessage = onPageMessage;
  s.events.navigation = [](const NavigationRequest& r) {
    return shell().shell.allowsNavigation(r);
  };
  s.events.failed = webViewFailed;
  s.view = win::createWebView(window, *s.assets, s.events);
  if (!s.view) startFailed("creating the web view", E_FAIL);
  fitViewToClient(window);
}

void focusView() {
  if (shell().view) shell().view->focus();
}

// The work area of the monitor nearest to `window`.
std::optional<RECT> workArea(HWND window) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info)) {
    return std::nullopt;
  }
  return info.rcWork;
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kReadyMessage:
      createView(window);
      return 0;
    case kSaveDoneMessage:
      finishSaveDialog(reinterpret_cast<SaveJob*>(lParam));
      return 0;
    case kAskMessage:
      askNow(reinterpret_cast<AskJob*>(lParam));
      return 0;
    case kOpenMessage:
      openNow(reinterpret_cast<std::wstring*>(lParam));
      return 0;
    case WM_GETMINMAXINFO: {
      SIZE min = outerSize(window, kWindowMinWidth, kWindowMinHeight, windowDpi(window));
      // On a screen smaller than that, the smallest size is the work area's.
      if (const auto work = workArea(window)) {
        min.cx = std::min<LONG>(min.cx, work->right - work->left);
        min.cy = std::min<LONG>(min.cy, work->bottom - work->top);
      }
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize = POINT{min.cx, min.cy};
      return 0;
    }
    case WM_ACTIVATE: {
      // DefWindowProc gives the keyboard to this window, which is the web view's parent.
      const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
      if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) focusView();  // not when minimized
      return result;
    }
    case WM_SETFOCUS:
      focusView();
      return 0;
    case WM_MOVE:
      if (shell().view) shell().view->windowMoved();
      return 0;
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(window, &client);
      HBRUSH brush = CreateSolidBrush(kPageBackground);
      FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
      DeleteObject(brush);
      return 1;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      fitViewToClient(window);
      return 0;
    case WM_SETTINGCHANGE:
      if (lParam &&
          std::wstring_view(reinterpret_cast<const wchar_t*>(lParam)) == L"ImmersiveColorSet") {
        applyFrameTheme(window, true);
      }
      break;
    case WM_DESTROY:
      // The program ends with ExitProcess, so no destructor would tell the web view.
      shell().closed = true;
      shell().view.reset();
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND createMainWindow(HINSTANCE instance) {
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  // No redraw of the whole window on each size step and no white class background: both flash
  // while resizing. The web view's window is clipped out of the parent's painting.
  cls.style = 0;
  cls.lpfnWndProc = windowProc;
  cls.hInstance = instance;
  cls.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
  cls.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  cls.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  cls.hbrBackground = nullptr;  // WM_ERASEBKGND paints the page's background
  cls.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&cls)) {
    fatal("Failed to setup app: the window class could not be registered: " +
          systemText(HRESULT_FROM_WIN32(GetLastError())));
  }
  const auto title = toWide(kProductName).value_or(L"");
  HWND window = CreateWindowExW(0, kWindowClass, title.c_str(),
                                WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  if (!window) {
    fatal("Failed to setup app: the main window could not be created: " +
          systemText(HRESULT_FROM_WIN32(GetLastError())));
  }
  // Sized for the scale of the monitor it opened on, where the system placed it, and kept inside
  // that monitor's work area (a small screen, the taskbar) however large the size asked for.
  const SIZE size = outerSize(window, kWindowWidth, kWindowHeight, windowDpi(window));
  RECT placed{};
  GetWindowRect(window, &placed);
  RECT want{placed.left, placed.top, placed.left + size.cx, placed.top + size.cy};
  if (const auto work = workArea(window)) want = fitInside(want, *work);
  SetWindowPos(window, nullptr, want.left, want.top, want.right - want.left, want.bottom - want.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  applyFrameTheme(window, false);
  return window;
}

}  // namespace

void start(const AssetTable& assets) {
  declareDpiAwareness();
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) fatal("Failed to setup app: COM could not start: " + systemText(com));
  Win32Shell& s = shell();
  s.assets = &assets;
  s.window = createMainWindow(GetModuleHandleW(nullptr));
  ShowWindow(s.window, SW_SHOWNORMAL);
  SetForegroundWindow(s.window);
  // The web view is created as the loop's first piece of work.
  PostMessageW(s.window, kReadyMessage, 0, 0);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  std::fflush(stdout);
  ExitProcess(0);
}

}  // namespace mirvane::host
