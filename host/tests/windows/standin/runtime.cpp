// The stand-in WebView2 runtime (standin_runtime.h): fake environment, controller, web view and
// event arguments on stand-in bases written from WebView2.h, a log of every call on standard
// output, and commands from standard input that fire the web view's events on the UI thread.

#define MIRVANE_STANDIN_RUNTIME_BUILD
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "standin_runtime.h"
#include "webview2_stubs.h"

namespace {

using namespace mirvane_standin;

// One record for the whole process. The exported functions at the end read and write it, and a
// test changes it through the pointer it gets from MirvaneStandinLoaderCall.
StandinLoaderCall loaderCall;

// --- Output and text -----------------------------------------------------------------------------

void say(const std::string& text) {
  // Text and line break go out in a single WriteFile with no buffer of ours, so a line is already
  // with the reader of the pipe when the next step runs.
  const std::string line = text + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
}

std::string utf8(LPCWSTR text) {
  if (!text || !*text) return {};
  // A length of -1 makes the count include the terminating NUL: L"ab" gives n = 3, and the resize
  // below cuts the string back to 2.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::wstring wide(const std::string& text) {
  // MultiByteToWideChar fails on a length of zero, so empty text is answered before it is called.
  // The length is passed explicitly here, so unlike in utf8 no terminator is counted.
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Gives the caller its own copy, made with CoTaskMemAlloc because COM callers free returned
// strings with CoTaskMemFree. The terminator is copied too: L"ab" takes (2 + 1) * 2 = 6 bytes.
HRESULT copyOut(const std::wstring& s, LPWSTR* out) {
  if (!out) return E_POINTER;
  const size_t bytes = (s.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, s.c_str(), bytes);
  return S_OK;
}

// CRC-32 (the zlib one), so that the test can compare bodies with the page's files.
uint32_t crc32(const std::string& data) {
  // Starting from all ones and inverting at the end are both part of the zlib form; empty data
  // therefore gives 0.
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// --- Work for the UI thread ----------------------------------------------------------------------

constexpr UINT kTaskMessage = WM_APP;
constexpr UINT kLineMessage = WM_APP + 1;  // lParam: a std::string from standard input
HWND taskWindow = nullptr;
// Has no lock: the thread that reads standard input never touches it and only posts messages to
// taskWindow.
std::deque<std::function<void()>> tasks;
void command(const std::string& line);

// Runs on the thread that created taskWindow, whenever that thread dispatches messages. Each
// kTaskMessage takes one task, matching the one message that later() posts for each, so tasks run
// in the order they were queued.
LRESULT CALLBACK taskProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kTaskMessage && !tasks.empty()) {
    // The task leaves the queue before it runs. If it enters a message loop of its own, such as a
    // dialog's, the next message takes the next task and not this one again.
    std::function<void()> task = std::move(tasks.front());
    tasks.pop_front();
    task();
    return 0;
  }
  if (message == kLineMessage) {
    auto* line = reinterpret_cast<std::string*>(lParam);
    command(*line);
    // The string was allocated by readCommands on the other thread; ownership came with the
    // message and ends here.
    delete line;
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Runs `task` later from the UI thread's loop, as the runtime completes its calls.
void later(std::function<void()> task) {
  // The task goes in before its message, so a message that arrives finds something to run. Nothing
  // runs inside this call, which lets the callers return to the program before their handlers are
  // invoked.
  tasks.push_back(std::move(task));
  PostMessageW(taskWindow, kTaskMessage, 0, 0);
}

// Runs on its own thread because ReadFile blocks. It executes no command itself, but hands each
// whole line to the UI thread, where the web view's handlers have to be called.
void readCommands(HWND target) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::string pending;
  char buffer[4096];
  DWORD got = 0;
  // Ends when the other side closes the pipe: ReadFile then fails or reports 0 bytes.
  while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    // One read can hold several lines or part of one. After "theme\r\nale", "theme" is posted and
    // "ale" stays in pending until the rest comes. Text with no line break after it is never
    // posted.
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending.erase(0, end + 1);
      PostMessageW(target, kLineMessage, 0, reinterpret_cast<LPARAM>(new std::string(line)));
    }
  }
}

// Must be called on the thread that runs the message loop, since a window's messages are delivered
// to the thread that created it. Later calls find the window and do nothing, so there is one
// reader of standard input.
void startTasks() {
  if (taskWindow) return;
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = taskProc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"MirvaneStandinRuntime";
  RegisterClassExW(&cls);
  // HWND_MESSAGE makes a message-only window: it is never shown and gets no broadcasts, just what
  // is posted to it.
  taskWindow = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               cls.hInstance, nullptr);
  std::thread(readCommands, taskWindow).detach();  // ends with the process
}

// Looks for the name anywhere in the variable, so one value can switch on several modes:
// "hold-controller,no-load" turns on both. With the variable unset, every mode is off.
bool mode(const char* name) {
  const char* modes = std::getenv("MIRVANE_STANDIN_RUNTIME");
  return modes && std::strstr(modes, name);
}

// --- COM objects ---------------------------------------------------------------------------------

// IUnknown for a stand-in whose interface chain is `Base`, answering for the IIDs given.
template <class Base>
class Fake : public Base {
 public:
  explicit Fake(std::vector<IID> iids) : iids_(std::move(iids)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    bool known = riid == IID_IUnknown;
    // The list names every interface of the chain that the object admits to. A single pointer
    // serves them all, because each interface in the chain extends the one before it.
    for (const IID& iid : iids_) known = known || riid == iid;
    if (!known) return E_NOINTERFACE;
    *out = static_cast<Base*>(this);
    // The pointer handed out carries its own reference, which the caller must release.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first, since refs_ no longer exists after the delete.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Virtual so that the delete in Release also runs the derived destructors, which drop the
  // references those classes hold.
  virtual ~Fake() = default;

 private:
  std::vector<IID> iids_;
  // A new object already counts its creator. Whoever calls new must release it once or pass that
  // reference on.
  ULONG refs_ = 1;
};

// Returns a held object through an out parameter with a reference added, so the holder keeps its
// own. Callers name T explicitly to have the derived pointer converted to the interface.
template <class T>
HRESULT give(T* object, T** out) {
  if (!out) return E_POINTER;
  object->AddRef();
  *out = object;
  return S_OK;
}

class Deferral final : public Fake<StubICoreWebView2Deferral> {
 public:
  Deferral() : Fake({IID_ICoreWebView2Deferral}) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    say("deferral completed");
    return S_OK;
  }
};

class Request final : public Fake<StubICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : Fake({IID_ICoreWebView2WebResourceRequest}), uri_(uri) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copyOut(uri_, uri); }

 private:
  std::wstring uri_;
};

class Response final : public Fake<StubICoreWebView2WebResourceResponse> {
 public:
  // The stream is only borrowed for the constructor and no reference is kept. Without a stream, as
  // for an answer with no content, body stays empty.
  Response(IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headerText)
      : Fake({IID_ICoreWebView2WebResourceResponse}),
        status(statusCode),
        reason(utf8(reasonPhrase)),
        headers(utf8(headerText)) {
    // The runtime reads the body from its own thread later; here it is read at once, whole.
    if (!content) return;
    char buffer[65536];
    ULONG got = 0;
    // A read may return less than the buffer holds, so the loop goes on until a read gives 0 bytes
    // or fails.
    while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0)
      body.append(buffer, got);
  }
  int status;
  std::string reason;
  std::string headers;
  std::string body;
};

class RequestArgs final : public Fake<StubICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // The new Request's first reference belongs to this object, and the destructor gives it back.
  explicit RequestArgs(std::wstring uri)
      : Fake({IID_ICoreWebView2WebResourceRequestedEventArgs}), request_(new Request(uri)) {}
  ~RequestArgs() override {
    request_->Release();
    if (response) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    return give<ICoreWebView2WebResourceRequest>(request_, out);
  }
  // Keeps the answer alive after the handler has released its own pointer. A null value takes back
  // an answer set earlier.
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    if (response) response->Release();
    response = static_cast<Response*>(value);  // only ours are ever given
    if (response) response->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  // Read directly by View::load once the handlers have run. It is borrowed from this object and is
  // valid until these arguments are released; null means that no handler answered.
  Response* response = nullptr;

 private:
  Request* request_;
};

class NavigationArgs final : public Fake<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri)
      : Fake({IID_ICoreWebView2NavigationStartingEventArgs}), uri_(uri) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copyOut(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancelled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  // Stays FALSE unless a handler calls put_Cancel, so a navigation that nobody objects to is
  // allowed.
  BOOL cancelled = FALSE;

 private:
  std::wstring uri_;
};

class CompletedArgs final : public Fake<StubICoreWebView2NavigationCompletedEventArgs> {
 public:
  CompletedArgs() : Fake({IID_ICoreWebView2NavigationCompletedEventArgs}) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    *value = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    *value = 1;
    return S_OK;
  }
};

class FailedArgs final : public Fake<StubICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Fake({IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class DialogArgs final : public Fake<StubICoreWebView2ScriptDialogOpeningEventArgs> {
 public:
  explicit DialogArgs(std::wstring text)
      : Fake({IID_ICoreWebView2ScriptDialogOpeningEventArgs}), text_(text) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    return copyOut(L"mirvane://app/index.html", uri);
  }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) override {
    *kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* text) override { return copyOut(text_, text); }
  HRESULT STDMETHODCALLTYPE Accept() override {
    say("dialog accepted");
    return S_OK;
  }
  // The new deferral's first reference goes to the caller. The log line marks that the handler
  // means to answer after it returns; its place relative to "ScriptDialogOpening returned" shows
  // whether the dialog was put off.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    say("deferral taken");
    *out = new Deferral();
    return S_OK;
  }

 private:
  std::wstring text_;
};

class Settings final : public Fake<StubICoreWebView2Settings5> {
 public:
  Settings()
      : Fake({IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3,
              IID_ICoreWebView2Settings4, IID_ICoreWebView2Settings5}) {}
// Defines a setter that stores nothing and just logs the name and value:
// put_IsPinchZoomEnabled(FALSE) prints "setting IsPinchZoomEnabled 0".
#define MIRVANE_SETTING(name)                                 \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override { \
    say("setting " #name " " + std::to_string(value));        \
    return S_OK;                                              \
  }
  MIRVANE_SETTING(IsScriptEnabled)
  MIRVANE_SETTING(IsWebMessageEnabled)
  MIRVANE_SETTING(AreDefaultScriptDialogsEnabled)
  MIRVANE_SETTING(IsStatusBarEnabled)
  MIRVANE_SETTING(AreDevToolsEnabled)
  MIRVANE_SETTING(IsZoomControlEnabled)
  MIRVANE_SETTING(AreBrowserAcceleratorKeysEnabled)
  MIRVANE_SETTING(IsPinchZoomEnabled)
#undef MIRVANE_SETTING
};

class Environment;

// The web view: its handlers by event name, each held until the view goes.
class View final : public Fake<StubICoreWebView2> {
 public:
  explicit View(Environment* environment)
      : Fake({IID_ICoreWebView2}), environment_(environment), settings_(new Settings()) {}
  // Drops the references taken by the add_ methods. A handler that itself holds the view keeps
  // this from running until it lets go.
  ~View() override {
    settings_->Release();
    for (auto& [name, list] : handlers_) {
      for (IUnknown* h : list) h->Release();
    }
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    return give<ICoreWebView2Settings>(settings_, out);
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    say("AddWebResourceRequestedFilter " + utf8(uri) + " " + std::to_string(context));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    // Logs the script's length in UTF-16 units instead of its text, which could span many lines
    // and break the rule of one line per call.
    say("AddScriptToExecuteOnDocumentCreated " + std::to_string(script ? wcslen(script) : 0));
    // The caller may release its handler as soon as this method returns, so the queued task holds
    // a reference until it has made the call.
    handler->AddRef();
    later([handler] {
      handler->Invoke(S_OK, L"1");
      handler->Release();
    });
    return S_OK;
  }
  // Only records the address and queues the load, so the program gets its S_OK before any event
  // fires. The added reference keeps the view alive until the task has run, even if the program
  // drops it in between.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    say("Navigate " + utf8(uri));
    uri_ = uri;
    AddRef();
    later([this] {
      load();
      Release();
    });
    return S_OK;
  }
  // Loads uri_ again as the last Navigate left it, with the same events and requests as a first
  // load.
  HRESULT STDMETHODCALLTYPE Reload() override {
    say("Reload");
    AddRef();
    later([this] {
      load();
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    say("PostWebMessageAsString " + utf8(text));
    return S_OK;
  }

// Defines add_ methods that file the handler under the event's name, the same string that fire
// looks up. Tokens come from one counter for all events, so no two registrations share one.
#define MIRVANE_EVENT(name, Handler)                                                               \
  HRESULT STDMETHODCALLTYPE add_##name(Handler* handler, EventRegistrationToken* token) override { \
    say("add_" #name);                                                                             \
    handler->AddRef();                                                                             \
    handlers_[#name].push_back(handler);                                                           \
    token->value = ++tokens_;                                                                      \
    return S_OK;                                                                                   \
  }
  MIRVANE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  MIRVANE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  MIRVANE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  MIRVANE_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  MIRVANE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  MIRVANE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  MIRVANE_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  MIRVANE_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  MIRVANE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
#undef MIRVANE_EVENT

  // Calls every handler of `name` with `args`.
  template <class Handler, class Args>
  void fire(const char* name, Args* args) {
    // Goes through a copy, because a handler may register another during the call and make the
    // original vector move its storage. An event without handlers gives an empty list and nothing
    // is called.
    for (IUnknown* h : std::vector<IUnknown*>(handlers_[name])) {
      // The list holds plain IUnknown pointers, so the caller must name the very handler type that
      // was registered under this name; the compiler cannot check it.
      static_cast<Handler*>(h)->Invoke(this, args);
    }
  }

  void processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto* args = new FailedArgs(kind);
    fire<ICoreWebView2ProcessFailedEventHandler>("ProcessFailed", args);
    args->Release();
  }

  // The handlers are called synchronously, so the last line is logged once all have returned.
  // After a deferral, "dialog accepted" and "deferral completed" come later than it. A handler
  // that answers later must hold its own reference to the arguments.
  void alert(const std::string& text) {
    auto* args = new DialogArgs(wide(text));
    fire<ICoreWebView2ScriptDialogOpeningEventHandler>("ScriptDialogOpening", args);
    args->Release();
    say("ScriptDialogOpening returned");
  }

 private:
  // The page's load as the runtime would make it: the navigation, the document and the files
  // it names, an unknown path, then the completion.
  void load();

  Environment* environment_;
  Settings* settings_;
  std::wstring uri_;
  std::map<std::string, std::vector<IUnknown*>> handlers_;
  int64_t tokens_ = 0;
};

class Controller final : public Fake<StubICoreWebView2Controller> {
 public:
  // Takes over the view's first reference without adding one; the destructor releases it.
  explicit Controller(View* view) : Fake({IID_ICoreWebView2Controller}), view_(view) {}
  ~Controller() override { view_->Release(); }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    say("put_IsVisible " + std::to_string(visible));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    say("MoveFocus " + std::to_string(reason));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    say("NotifyParentWindowPositionChanged");
    return S_OK;
  }
  // Only logged: the view stays alive and can still be driven by commands afterwards.
  HRESULT STDMETHODCALLTYPE Close() override {
    say("Close");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    return give<ICoreWebView2>(view_, out);
  }

 private:
  View* view_;
};

// The latest web view, for the commands; the window it lives in, watched through its procedure.
View* currentView = nullptr;
HWND parentWindow = nullptr;
// The procedure the parent had before watchParent took its place; every message still ends up
// there.
WNDPROC parentProc = nullptr;
// True only while the "theme" command is being handled, so that ordinary activation of the window
// does not show up in the log.
bool watchingFrame = false;
// Set only in "hold-controller" mode. It owns a reference to the handler until the parent window
// is destroyed.
ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* heldController = nullptr;

LRESULT CALLBACK watchParent(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCACTIVATE && watchingFrame) say("WM_NCACTIVATE " + std::to_string(wParam));
  if (message == WM_DESTROY && heldController) {
    auto* handler = heldController;
    // Cleared before the answer is queued, so a creation is completed once only. The reference
    // passes to the task, which releases it after the call.
    heldController = nullptr;
    // The runtime answers a creation whose parent went with E_ABORT, from the loop.
    later([handler] {
      say("controller completing E_ABORT");
      handler->Invoke(E_ABORT, nullptr);
      handler->Release();
    });
  }
  return CallWindowProcW(parentProc, window, message, wParam, lParam);
}

class Environment final : public Fake<StubICoreWebView2Environment> {
 public:
  Environment() : Fake({IID_ICoreWebView2Environment}) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(parent, GWL_STYLE));
    const auto classStyle = static_cast<DWORD>(GetClassLongPtrW(parent, GCL_STYLE));
    const auto brush = GetClassLongPtrW(parent, GCLP_HBRBACKGROUND);
    // Reports how the parent is set up at this moment, each point as 0 or 1. A class background
    // may be a system colour's index plus one instead of a brush handle, hence the comparison with
    // COLOR_WINDOW + 1.
    say("CreateCoreWebView2Controller clipchildren=" +
        std::to_string((style & WS_CLIPCHILDREN) != 0) +
        " redraw=" + std::to_string((classStyle & (CS_HREDRAW | CS_VREDRAW)) != 0) +
        " whitebackground=" + std::to_string(brush == COLOR_WINDOW + 1));
    // The parent is hooked once. Hooking the same window again would save watchParent as its own
    // predecessor, and it would then call itself without end.
    if (parentWindow != parent) {
      parentWindow = parent;
      parentProc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watchParent)));
    }
    handler->AddRef();
    if (mode("hold-controller")) {
      // The reference just added moves to heldController. The caller sees success, but its handler
      // hears nothing until watchParent sees WM_DESTROY.
      heldController = handler;
      return S_OK;
    }
    // The view starts with one reference, which the controller takes, and gets a second for
    // currentView. The controller's first reference is dropped after Invoke, so it lives on only
    // if the handler took its own.
    later([this, handler] {
      auto* view = new View(this);
      auto* controller = new Controller(view);
      if (currentView) currentView->Release();
      currentView = view;
      view->AddRef();
      say("controller created");
      handler->Invoke(S_OK, controller);
      handler->Release();
      controller->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    *response = new Response(content, status, reason, headers);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return copyOut(L"131.0.2903.40", version);
  }
};

// Fires the events in a fixed order: NavigationStarting, four resource requests, then
// NavigationCompleted. Everything happens within one task, so each answer is logged before the
// next request is made.
void View::load() {
  auto* navigation = new NavigationArgs(uri_);
  fire<ICoreWebView2NavigationStartingEventHandler>("NavigationStarting", navigation);
  // Copied out because releasing the arguments may delete them.
  const bool cancelled = navigation->cancelled;
  navigation->Release();
  say(std::string("navigation ") + (cancelled ? "cancelled" : "allowed"));
  if (cancelled) return;
  const std::wstring origin = L"mirvane://app";
  // These requests are made whatever filters were added, as the filters are only logged. The last
  // path shows how the program answers for a file it does not have.
  for (const wchar_t* path : {L"/index.html", L"/main.js", L"/styles.css", L"/no/such/file"}) {
    auto* args = new RequestArgs(origin + path);
    fire<ICoreWebView2WebResourceRequestedEventHandler>("WebResourceRequested", args);
    if (Response* r = args->response) {
      char crc[16];
      std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crc32(r->body)));
      std::string headers = r->headers;
      // Keeps the answer on one log line. Each of the two characters becomes a bar, so "A: 1\r\nB:
      // 2" is printed as "A: 1||B: 2".
      for (char& c : headers) {
        if (c == '\r' || c == '\n') c = '|';
      }
      say("response " + utf8(path) + " " + std::to_string(r->status) + " " + r->reason + " [" +
          headers + "] " + std::to_string(r->body.size()) + " " + crc);
    } else {
      say("response " + utf8(path) + " none");
    }
    // This also lets go of the response, so r must not be used past this point.
    args->Release();
  }
  if (mode("no-load")) return;
  auto* done = new CompletedArgs();
  fire<ICoreWebView2NavigationCompletedEventHandler>("NavigationCompleted", done);
  done->Release();
  say("NavigationCompleted");
}

// Runs on the UI thread, called from taskProc. "theme" comes before the check for a web view
// because it needs just the parent window, and so works while the controller is held back.
void command(const std::string& line) {
  if (line == "theme") {
    watchingFrame = true;
    // SendMessageW returns only after the window has handled the change, so any WM_NCACTIVATE the
    // handling sends falls between the two flag changes and is logged before "theme done".
    SendMessageW(parentWindow, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    watchingFrame = false;
    say("theme done");
    return;
  }
  if (!currentView) {
    say("no web view for " + line);
    return;
  }
  if (line == "render-exit") {
    currentView->processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  } else if (line == "browser-exit") {
    // A search from position 0 only, so this tests for a prefix: "alert hi" shows "hi", while
    // "alert" without a space is an unknown command.
    currentView->processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  } else if (line.rfind("alert ", 0) == 0) {
    currentView->alert(line.substr(6));
  } else {
    say("unknown command " + line);
  }
}

}  // namespace

extern "C" StandinLoaderCall* MirvaneStandinLoaderCall() {
  return &loaderCall;
}

// Everything returns to its defaults except recordOnly, so a test stays in its mode from one call
// to the next. That includes answer, which goes back to S_OK.
extern "C" void MirvaneStandinClear() {
  if (loaderCall.options) loaderCall.options->Release();
  if (loaderCall.handler) loaderCall.handler->Release();
  const bool recordOnly = loaderCall.recordOnly;
  loaderCall = StandinLoaderCall();
  loaderCall.recordOnly = recordOnly;
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (loaderCall.recordOnly) {
    // Saved across the clear, which would otherwise reset the answer the test has set for this
    // very call.
    const HRESULT answer = loaderCall.answer;
    MirvaneStandinClear();
    loaderCall.answer = answer;
    loaderCall.browserFolderGiven = browserExecutableFolder != nullptr;
    if (userDataFolder) {
      // Copies at most 1023 characters. The clear has just zeroed the array, so its last element
      // remains the terminator even for a longer path.
      wcsncpy(loaderCall.userDataFolder, userDataFolder, std::size(loaderCall.userDataFolder) - 1);
    }
    // The program may release both objects after this call, so the record takes its own
    // references; the next call or clear drops them.
    if (options) options->AddRef();
    if (handler) handler->AddRef();
    loaderCall.options = options;
    loaderCall.handler = handler;
    return loaderCall.answer;
  }
  // The calling thread becomes the UI thread here: it must run a message loop, or neither the
  // completion below nor any command is ever delivered.
  startTasks();
  say("CreateCoreWebView2EnvironmentWithOptions " + utf8(userDataFolder));
  handler->AddRef();
  later([handler] {
    auto* environment = new Environment();
    handler->Invoke(S_OK, environment);
    handler->Release();
    // Drops the creator's reference. The environment outlives the handler's call only if the
    // handler added one.
    environment->Release();
  });
  return S_OK;
}
