// The WebView2 web view inside the Win32 shell's window: the page served from the asset table on
// the app's own origin, the bridge script, the page's strings in and out, and the web view's
// limits (no navigation away, no new windows, no zoom, no drops, no dev tools, no prompts).
// Handlers and the options object are small COM classes of this file.

#include <windows.h>
// The rest need windows.h first.
#include <WebView2.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app_config.h"
#include "assets.h"
#include "bridge.h"
#include "webview_rules.h"
#include "win32_webview.h"

namespace mirvane::host::win {
namespace {

// --- Small COM helpers ---------------------------------------------------------------------------

// Holds one reference to a COM object.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}  // takes over a reference
  // Copying adds a reference, so each Ref releases exactly the one it holds.
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  // Taking `o` by value makes one body serve copies and temporaries: after the swap, `o` carries
  // the old pointer and releases it on return. Self-assignment is harmless, since the copy holds
  // its own reference meanwhile.
  Ref& operator=(Ref o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // For out-parameters. The reference held so far is released first, because the callee overwrites
  // the pointer without looking at it and the old object would otherwise leak.
  T** put() {
    *this = Ref();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }
  // Another interface of the same object, or none.
  template <class U>
  Ref<U> as(const IID& iid) const {
    // QueryInterface hands back a pointer that already carries a reference, which `out` then owns.
    // An unsupported interface leaves `out` null, so callers test the result with `if` to find out
    // whether the installed runtime offers a feature.
    Ref<U> out;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A string the web view allocated with CoTaskMemAlloc, freed when this goes.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { ::CoTaskMemFree(p_); }
  // Gives out the bare slot without freeing an earlier string, so fill each CoString once.
  LPWSTR* put() { return &p_; }
  std::u16string_view view() const {
    // A null pointer reads as empty text. The cast relies on wchar_t being 16 bits wide on
    // Windows, the same as char16_t.
    return p_ ? std::u16string_view(reinterpret_cast<const char16_t*>(p_)) : std::u16string_view();
  }
  std::string utf8() const { return pageTextToUtf8(view()); }
  LPCWSTR get() const { return p_; }

 private:
  LPWSTR p_ = nullptr;
};

// A copy for the caller to free with CoTaskMemFree, as the web view's getters hand out strings.
HRESULT coCopy(const std::wstring& s, LPWSTR* out) {
  if (!out) return E_POINTER;
  // Room for the terminator is included: "abc" takes (3 + 1) * 2 = 8 bytes.
  const size_t bytes = (s.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, s.c_str(), bytes);
  return S_OK;
}

// Converts in two calls: the first only measures, the second fills a string of that size. The
// length is passed explicitly, so the input needs no terminator and `n` counts none. The three
// UTF-8 bytes of "€" give n = 1; a four-byte emoji gives n = 2, a surrogate pair.
std::wstring wide(std::string_view utf8) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  const int inLen = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLen, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLen, out.data(), n);
  return out;
}

// The reference count and IUnknown of a class implementing the COM interfaces `Is...`, each
// answered for its IID given at construction.
template <class... Is>
class ComObject : public Is... {
 public:
  // Walks the interfaces in declaration order with a comma fold, `i` stepping through `iids_`
  // alongside `Is...`; the first match wins. IUnknown is answered through the first base, because
  // COM requires the same IUnknown pointer on every query and a direct cast would be ambiguous
  // with several bases.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown) {
      *out = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      size_t i = 0;
      (answer<Is>(riid, *iids_[i++], out), ...);
    }
    if (!*out) return E_NOINTERFACE;
    // The pointer handed out carries its own reference, which the caller releases.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object, `refs_` included, is gone after the delete.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Only the addresses of the IIDs are kept, so they must outlive the object, as the SDK's global
  // constants do. Pass one per interface, in the same order as `Is...`, or a query would be
  // answered with the wrong base.
  template <class... Iids>
  explicit ComObject(const Iids&... iids) : iids_{&iids...} {}
  virtual ~ComObject() = default;

 private:
  using First = std::tuple_element_t<0, std::tuple<Is...>>;
  template <class I>
  void answer(REFIID riid, const IID& iid, void** out) {
    if (!*out && riid == iid) *out = static_cast<I*>(this);
  }
  const IID* iids_[sizeof...(Is)];
  // Starts at 1: whoever calls `new` owns that reference and gives it to a Ref, or to a caller who
  // releases it.
  std::atomic<ULONG> refs_{1};
};

// A completion or event handler whose Invoke calls `fn`. Every handler of the web view takes two
// arguments: (error code, result) or (sender, event arguments).
template <class Interface, class A, class B>
class Handler final : public ComObject<Interface> {
 public:
  template <class Fn>
  Handler(const IID& iid, Fn&& fn) : ComObject<Interface>(iid), fn_(std::forward<Fn>(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override { return fn_(a, b); }

 private:
  // Owns the captures of the lambda. A handler that captures a StatePtr therefore keeps the State
  // alive until the web view drops its last reference to the handler.
  std::function<HRESULT(A, B)> fn_;
};

// Returns the handler with its one reference in a Ref. Callers pass `.get()` of the temporary: the
// web view adds its own reference during the call, and the temporary gives up the first one at the
// end of the statement.
template <class Interface, class A, class B, class Fn>
Ref<Interface> handler(const IID& iid, Fn&& fn) {
  return Ref<Interface>(new Handler<Interface, A, B>(iid, std::forward<Fn>(fn)));
}

// The `mirvane` scheme: a secure context with an authority (mirvane://app/...), as on Linux.
class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  SchemeRegistration() : ComObject(IID_ICoreWebView2CustomSchemeRegistration) {}
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    return coCopy(wide(kScheme), name);
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  // The setters of both option classes refuse, since the values are fixed in the getters.
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_NOTIMPL; }
  // An empty list: no foreign origin is named as allowed to request this scheme.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }
};

// The environment's options: the SDK's target runtime version and the one custom scheme; every
// other option as the web view's default.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
 public:
  EnvironmentOptions()
      : ComObject(IID_ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions4) {}
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return empty(value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return empty(value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return coCopy(MIRVANE_WEBVIEW2_TARGET_VERSION, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }
  // The caller takes over both the array, freed with CoTaskMemFree, and the reference on each
  // entry. The outputs are written after the allocation has succeeded, so a failure leaves them
  // untouched.
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (!count || !registrations) return E_POINTER;
    auto** list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        ::CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!list) return E_OUTOFMEMORY;
    list[0] = new SchemeRegistration();  // the caller releases it
    *count = 1;
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  // A null string with S_OK means that no value is set, which leaves the web view to its default.
  static HRESULT empty(LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = nullptr;
    return S_OK;
  }
};

// --- Work for later on the UI thread -------------------------------------------------------------

// Runs `task` from the UI thread's message loop once the current handler has returned: the alert
// box's modal loop must not run inside a web view event.
std::map<UINT_PTR, std::function<void()>>& laterTasks() {
  // Keyed by timer id. There is no lock: tasks are added and run on the UI thread alone, because a
  // thread timer fires on the thread that set it.
  static std::map<UINT_PTR, std::function<void()>> tasks;
  return tasks;
}

// The timer is killed first because Win32 timers repeat. The task is moved out and erased before
// it runs: an alert box pumps messages, so another timer or another call to `later` can change the
// map while `task` is still on the stack.
void CALLBACK runLater(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  auto& tasks = laterTasks();
  auto it = tasks.find(id);
  // KillTimer does not remove a WM_TIMER that is already queued, so an id may arrive once more
  // after its task is gone.
  if (it == tasks.end()) return;
  std::function<void()> task = std::move(it->second);
  tasks.erase(it);
  task();
}

void later(std::function<void()> task) {
  // With no window the system picks a fresh id, which serves as the key of the map.
  const UINT_PTR id = ::SetTimer(nullptr, 0, 0, runLater);
  // Without a timer the task runs at once, inside the caller, rather than being lost: a script
  // dialog's deferral has to be completed or the page stays blocked.
  if (id == 0) {
    task();
    return;
  }
  // Storing the task after starting the timer is early enough, since the callback runs only when
  // this thread dispatches messages again.
  laterTasks()[id] = std::move(task);
}

// --- The web view
// ---------------------------------------------------------------------------------

// Everything the handlers share. It outlives the WebView object while a handler still holds it;
// `closed` tells them the shell no longer wants to hear from it.
struct State {
  HWND window = nullptr;
  const AssetTable* assets = nullptr;
  const WebViewEvents* events = nullptr;
  bool closed = false;
  bool loaded = false;  // the page has loaded once: a process that ends later is recovered from
  // The latest bounds asked for. The controller arrives asynchronously, so a resize before then is
  // only recorded here and applied in onControllerCreated.
  RECT bounds{};
  // Kept after start-up because each web resource response is created through it.
  Ref<ICoreWebView2Environment> environment;
  Ref<ICoreWebView2Controller> controller;
  Ref<ICoreWebView2> view;

  // Reports the first failure only. `closed` is set before the callback, so neither a failure that
  // follows nor one raised from within `failed` is reported again, and page messages stop as well.
  void fail(std::string_view what, HRESULT error) {
    if (closed) return;
    closed = true;
    events->failed(what, error);
  }
};

using StatePtr = std::shared_ptr<State>;

// Answers a request from the asset table. Returning S_OK without setting a response leaves the
// request to the web view's own handling.
HRESULT onWebResourceRequested(const StatePtr& s,
                               ICoreWebView2WebResourceRequestedEventArgs* args) {
  Ref<ICoreWebView2WebResourceRequest> request;
  CoString uri;
  if (FAILED(args->get_Request(request.put())) || FAILED(request->get_Uri(uri.put()))) {
    return S_OK;
  }
  const std::string address = uri.utf8();
  if (!isAppUri(address)) return S_OK;  // the filter passes app addresses only
  const AssetResponse asset = serveAsset(*s->assets, appUriPath(address));
  // The stream copies the bytes, so it does not depend on `asset` once this call returns, though
  // the web view may read the body later.
  Ref<IStream> body(::SHCreateMemStream(reinterpret_cast<const BYTE*>(asset.body.data()),
                                        static_cast<UINT>(asset.body.size())));
  if (!body) return E_OUTOFMEMORY;
  Ref<ICoreWebView2WebResourceResponse> response;
  const std::wstring headers = wide(assetResponseHeaders(asset.mediaType));
  HRESULT hr = s->environment->CreateWebResourceResponse(body.get(), 200, L"OK", headers.c_str(),
                                                         response.put());
  if (SUCCEEDED(hr)) hr = args->put_Response(response.get());
  return hr;
}

HRESULT onWebMessage(const StatePtr& s, ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoString source;
  // The sender's address is checked on each message, so text posted by a document outside the
  // app's origin does not reach the shell.
  if (FAILED(args->get_Source(source.put())) || !isAppUri(source.utf8())) return S_OK;
  CoString text;
  // This fails for a message that is not a string, such as a posted object, which is then dropped.
  if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;  // the page posts strings
  if (!s->closed) s->events->pageMessage(text.utf8());
  return S_OK;
}

HRESULT onNavigationStarting(const StatePtr& s, ICoreWebView2NavigationStartingEventArgs* args) {
  CoString uri;
  BOOL byUser = FALSE;
  if (FAILED(args->get_Uri(uri.put()))) {
    args->put_Cancel(TRUE);
    return S_OK;
  }
  if (FAILED(args->get_IsUserInitiated(&byUser))) byUser = FALSE;
  const std::string address = uri.utf8();
  if (s->closed || !s->events->navigation({address, false, false, false, byUser != FALSE})) {
    args->put_Cancel(TRUE);
  }
  return S_OK;
}

// WebView2 asks for a new window on a "_blank" link and on a Ctrl or Shift click alike.
HRESULT onNewWindowRequested(const StatePtr& s, ICoreWebView2NewWindowRequestedEventArgs* args) {
  args->put_Handled(TRUE);  // and no window is given: none opens
  CoString uri;
  BOOL byUser = FALSE;
  if (SUCCEEDED(args->get_Uri(uri.put())) && SUCCEEDED(args->get_IsUserInitiated(&byUser)) &&
      !s->closed) {
    const std::string address = uri.utf8();
    s->events->navigation({address, true, false, false, byUser != FALSE});
  }
  return S_OK;
}

// The page's alert is a native box; confirm and prompt answer "no" (nothing is accepted).
HRESULT onScriptDialog(const StatePtr& s, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
  // Returning without accepting is what dismisses the dialog: confirm yields false and prompt
  // yields null.
  if (FAILED(args->get_Kind(&kind)) || kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT) return S_OK;
  CoString message;
  Ref<ICoreWebView2Deferral> deferral;
  if (FAILED(args->get_Message(message.put())) || FAILED(args->GetDeferral(deferral.put()))) {
    return S_OK;
  }
  // A copy of its own, because `message` is freed when this handler returns, before the box is
  // shown.
  std::wstring text(message.get() ? message.get() : L"");
  // The deferral holds the page's script inside alert() until Complete. It is completed even when
  // `closed` is set, where just the box is skipped. The captured `s` keeps the State valid if the
  // WebView is destroyed while the box is open.
  later([s, deferral, text = std::move(text)] {
    if (!s->closed) ::MessageBoxW(s->window, text.c_str(), wide(kProductName).c_str(), MB_OK);
    deferral->Complete();
  });
  return S_OK;
}

void restart(const StatePtr& s);

HRESULT onProcessFailed(const StatePtr& s, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  // The others (an unresponsive page, a helper process) recover by themselves.
  const bool browser = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  if (!browser && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return S_OK;
  if (s->closed) return S_OK;
  // Before the page has loaded this means the web view cannot run here at all.
  if (!s->loaded) {
    s->fail(browser ? "the web view's browser process ended" : "the web view's page process ended",
            HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED));
    return S_OK;
  }
  // Later the workspace starts afresh, as nothing of it persists: the runtime gives the page a
  // new process to reload in; a browser process that ended leaves the web view closed, so a new
  // one is made, after this event has returned.
  if (browser) {
    later([s] { restart(s); });
  } else {
    const HRESULT hr = s->view->Reload();
    if (FAILED(hr)) s->fail("the page could not be loaded again", hr);
  }
  return S_OK;
}

// Keeps the editing entries of the web view's own menu and drops those that would leave, reload,
// save or print the page, whose state lives only in memory; a menu with nothing left is not shown.
HRESULT onContextMenu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  Ref<ICoreWebView2ContextMenuItemCollection> items;
  UINT32 count = 0;
  if (FAILED(args->get_MenuItems(items.put())) || FAILED(items->get_Count(&count))) return S_OK;
  std::vector<bool> separators;
  // Runs from the end so that a removal does not shift the indexes still to be visited: after
  // removing entry 3 of 5, the old entry 4 becomes 3, but the next one looked at is 2. Entries
  // whose kind or name cannot be read stay.
  for (UINT32 i = count; i-- > 0;) {
    Ref<ICoreWebView2ContextMenuItem> item;
    COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind{};
    CoString name;
    if (FAILED(items->GetValueAtIndex(i, item.put())) || FAILED(item->get_Kind(&kind)) ||
        FAILED(item->get_Name(name.put()))) {
      continue;
    }
    if (kind != COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR &&
        !keepsContextMenuEntry(name.utf8())) {
      items->RemoveValueAtIndex(i);
    }
  }
  // The count is read again because the first pass may have removed entries, and the separator
  // flags must match the menu as it is now. If entries 0 and 4 of [item, separator, item,
  // separator, item] went, `separators` becomes {true, false, true}.
  if (FAILED(items->get_Count(&count))) return S_OK;
  for (UINT32 i = 0; i < count; ++i) {
    Ref<ICoreWebView2ContextMenuItem> item;
    COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind{};
    if (FAILED(items->GetValueAtIndex(i, item.put())) || FAILED(item->get_Kind(&kind))) {
      return S_OK;  // separators left as they are rather than guessed at
    }
    separators.push_back(kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR);
  }
  const std::vector<bool> kept = keptMenuEntries(separators);
  // `kept` is indexed like the menu, so this pass goes backwards too, keeping the lower indexes in
  // step with their flags.
  for (UINT32 i = count; i-- > 0;) {
    if (!kept[i]) items->RemoveValueAtIndex(i);
  }
  // Marking the event handled suppresses the web view's menu.
  if (SUCCEEDED(items->get_Count(&count)) && count == 0) args->put_Handled(TRUE);
  return S_OK;
}

HRESULT configureSettings(ICoreWebView2* view) {
  Ref<ICoreWebView2Settings> settings;
  HRESULT hr = view->get_Settings(settings.put());
  if (FAILED(hr)) return hr;
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_AreDefaultScriptDialogsEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  // Reload, find, print, zoom and history keys would act on the web view, not the page.
  if (auto keys = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
  // A touch pinch would scale the whole workspace; the page zooms its own views instead.
  if (auto pinch = settings.as<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) {
    pinch->put_IsPinchZoomEnabled(FALSE);
  }
  return S_OK;
}

HRESULT addHandlers(const StatePtr& s) {
  ICoreWebView2* view = s->view.get();
  EventRegistrationToken token{};
  const std::wstring filter = wide(kOrigin) + L"/*";
  HRESULT hr =
      view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(hr)) return hr;
  using Sender = ICoreWebView2*;
  hr = view->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler, Sender,
              ICoreWebView2WebResourceRequestedEventArgs*>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [s](Sender, ICoreWebView2WebResourceRequestedEventArgs* a) {
            return onWebResourceRequested(s, a);
          })
          .get(),
      &token);
  if (FAILED(hr)) return hr;
  hr = view->add_WebMessageReceived(
      handler<ICoreWebView2WebMessageReceivedEventHandler, Sender,
              ICoreWebView2WebMessageReceivedEventArgs*>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [s](Sender, ICoreWebView2WebMessageReceivedEventArgs* a) { return onWebMessage(s, a); })
          .get(),
      &token);
  if (FAILED(hr)) return hr;
  auto navigation = handler<ICoreWebView2NavigationStartingEventHandler, Sender,
                            ICoreWebView2NavigationStartingEventArgs*>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [s](Sender, ICoreWebView2NavigationStartingEventArgs* a) {
        return onNavigationStarting(s, a);
      });
  hr = view->add_NavigationStarting(navigation.get(), &token);
  if (FAILED(hr)) return hr;
  hr = view->add_FrameNavigationStarting(navigation.get(), &token);
  if (FAILED(hr)) return hr;
  hr = view->add_NavigationCompleted(handler<ICoreWebView2NavigationCompletedEventHandler, Sender,
                                             ICoreWebView2NavigationCompletedEventArgs*>(
                                         IID_ICoreWebView2NavigationCompletedEventHandler,
                                         [s](Sender, ICoreWebView2NavigationCompletedEventArgs* a) {
                                           BOOL ok = FALSE;
                                           if (SUCCEEDED(a->get_IsSuccess(&ok)) && ok)
                                             s->loaded = true;
                                           return S_OK;
                                         })
                                         .get(),
                                     &token);
  if (FAILED(hr)) return hr;
  hr = view->add_NewWindowRequested(handler<ICoreWebView2NewWindowRequestedEventHandler, Sender,
                                            ICoreWebView2NewWindowRequestedEventArgs*>(
                                        IID_ICoreWebView2NewWindowRequestedEventHandler,
                                        [s](Sender, ICoreWebView2NewWindowRequestedEventArgs* a) {
                                          return onNewWindowRequested(s, a);
                                        })
                                        .get(),
                                    &token);
  if (FAILED(hr)) return hr;
  hr = view->add_ScriptDialogOpening(handler<ICoreWebView2ScriptDialogOpeningEventHandler, Sender,
                                             ICoreWebView2ScriptDialogOpeningEventArgs*>(
                                         IID_ICoreWebView2ScriptDialogOpeningEventHandler,
                                         [s](Sender, ICoreWebView2ScriptDialogOpeningEventArgs* a) {
                                           return onScriptDialog(s, a);
                                         })
                                         .get(),
                                     &token);
  if (FAILED(hr)) return hr;
  hr = view->add_PermissionRequested(handler<ICoreWebView2PermissionRequestedEventHandler, Sender,
                                             ICoreWebView2PermissionRequestedEventArgs*>(
                                         IID_ICoreWebView2PermissionRequestedEventHandler,
                                         [](Sender, ICoreWebView2PermissionRequestedEventArgs* a) {
                                           return a->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                                         })
                                         .get(),
                                     &token);
  if (FAILED(hr)) return hr;
  if (auto menus = s->view.as<ICoreWebView2_11>(IID_ICoreWebView2_11)) {
    hr = menus->add_ContextMenuRequested(
        handler<ICoreWebView2ContextMenuRequestedEventHandler, Sender,
                ICoreWebView2ContextMenuRequestedEventArgs*>(
            IID_ICoreWebView2ContextMenuRequestedEventHandler,
            [](Sender, ICoreWebView2ContextMenuRequestedEventArgs* a) { return onContextMenu(a); })
            .get(),
        &token);
    if (FAILED(hr)) return hr;
  }
  return view->add_ProcessFailed(
      handler<ICoreWebView2ProcessFailedEventHandler, Sender, ICoreWebView2ProcessFailedEventArgs*>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [s](Sender, ICoreWebView2ProcessFailedEventArgs* a) { return onProcessFailed(s, a); })
          .get(),
      &token);
}

// The bridge script goes in first; the page is loaded once it is in place.
HRESULT installBridgeAndLoad(const StatePtr& s) {
  const std::wstring script = wide(bridgeScript());
  // Adding the script is asynchronous, and it applies only to documents created after it is in
  // place; navigating earlier could load the page without its bridge. A failure to start is
  // returned to onControllerCreated, while one found on completion is reported through `fail`.
  return s->view->AddScriptToExecuteOnDocumentCreated(
      script.c_str(),
      handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [s](HRESULT error, LPCWSTR) {
            // The shell may have destroyed the WebView, or a failure may have been reported, while
            // the script was being added.
            if (s->closed) return S_OK;
            if (FAILED(error)) {
              s->fail("the bridge script could not be added", error);
              return S_OK;
            }
            const std::wstring entry = wide(kEntryUrl);
            // Success means only that the load has started. The navigation also passes through
            // onNavigationStarting, so allowsNavigation must accept kEntryUrl or the page is
            // cancelled.
            const HRESULT hr = s->view->Navigate(entry.c_str());
            if (FAILED(hr)) s->fail("the page could not be loaded", hr);
            return S_OK;
          })
          .get());
}

HRESULT onControllerCreated(const StatePtr& s, HRESULT error, ICoreWebView2Controller* created) {
  if (s->closed) {
    if (created) created->Close();
    return S_OK;
  }
  if (FAILED(error) || !created) {
    s->fail("the web view's controller could not be created", FAILED(error) ? error : E_FAIL);
    return S_OK;
  }
  created->AddRef();
  s->controller = Ref<ICoreWebView2Controller>(created);
  HRESULT hr = created->get_CoreWebView2(s->view.put());
  if (FAILED(hr)) {
    s->fail("the web view could not be reached", hr);
    return S_OK;
  }
  // A dropped file neither replaces the page nor reaches it.
  if (auto drops = s->controller.as<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) {
    drops->put_AllowExternalDrop(FALSE);
  }
  created->put_Bounds(s->bounds);
  created->put_IsVisible(TRUE);
  // The window took the keyboard before the web view existed: hand it on.
  if (::GetFocus() == s->window) created->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  if (FAILED(hr = configureSettings(s->view.get())) || FAILED(hr = addHandlers(s)) ||
      FAILED(hr = installBridgeAndLoad(s))) {
    s->fail("the web view could not be set up", hr);
  }
  return S_OK;
}

HRESULT onEnvironmentCreated(const StatePtr& s, HRESULT error, ICoreWebView2Environment* created) {
  if (s->closed) return S_OK;
  if (FAILED(error) || !created) {
    s->fail("the web view's environment could not be created", FAILED(error) ? error : E_FAIL);
    return S_OK;
  }
  created->AddRef();
  s->environment = Ref<ICoreWebView2Environment>(created);
  // Creation can fail in two places: at once, through `hr`, or later, through the handler's error
  // code. `fail` reports just the first of them.
  const HRESULT hr = created->CreateCoreWebView2Controller(
      s->window,
      handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
              ICoreWebView2Controller*>(
          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
          [s](HRESULT e, ICoreWebView2Controller* c) { return onControllerCreated(s, e, c); })
          .get());
  if (FAILED(hr)) s->fail("the web view's controller could not be created", hr);
  return S_OK;
}

// The profile lives under the user's local application data: %LOCALAPPDATA%\Mirvane\WebView2.
HRESULT profileFolder(std::wstring& out) {
  // The path must be freed whether or not the call succeeds, so the free is unconditional;
  // CoTaskMemFree accepts null.
  PWSTR base = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base);
  if (SUCCEEDED(hr)) out = std::wstring(base) + L"\\" + wide(kProductName) + L"\\WebView2";
  ::CoTaskMemFree(base);
  return hr;
}

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// WebView2Loader.dll beside the program, loaded when first needed (never by the system's loader,
// which would refuse to start the program without it, before it can say why), and kept.
HRESULT loaderEntry(CreateEnvironment& entry) {
  static CreateEnvironment loaded = nullptr;
  if (!loaded) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (n == 0) return HRESULT_FROM_WIN32(::GetLastError());
      if (n < path.size()) {
        path.resize(n);
        break;
      }
      path.resize(path.size() * 2);
    }
    path.resize(path.rfind(L'\\') + 1);
    path += L"WebView2Loader.dll";
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return HRESULT_FROM_WIN32(::GetLastError());
    // GetProcAddress hands out every entry under one type; this one has the loader's.
    loaded = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!loaded) return HRESULT_FROM_WIN32(::GetLastError());
  }
  entry = loaded;
  return S_OK;
}

// Starts making the environment, then the controller. A failure returned here came at once and
// the handler is never called; later ones reach `fail` from the handlers.
HRESULT startEnvironment(const StatePtr& s, std::string_view& step) {
  std::wstring profile;
  step = "the web view's profile folder could not be found";
  HRESULT hr = profileFolder(profile);
  if (FAILED(hr)) return hr;
  CreateEnvironment create = nullptr;
  step = "the web view's loader WebView2Loader.dll could not be loaded";
  hr = loaderEntry(create);
  if (FAILED(hr)) return hr;
  Ref<ICoreWebView2EnvironmentOptions> options(new EnvironmentOptions());
  // Without a runtime the call fails here, at once, and never calls its handler.
  step = "the web view's environment could not be created";
  return create(
      nullptr, profile.c_str(), options.get(),
      handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
              ICoreWebView2Environment*>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [s](HRESULT e, ICoreWebView2Environment* env) { return onEnvironmentCreated(s, e, env); })
          .get());
}

void restart(const StatePtr& s) {
  if (s->closed) return;
  if (s->controller) s->controller->Close();
  s->view = Ref<ICoreWebView2>();
  s->controller = Ref<ICoreWebView2Controller>();
  s->environment = Ref<ICoreWebView2Environment>();
  s->loaded = false;
  std::string_view step;
  const HRESULT hr = startEnvironment(s, step);
  if (FAILED(hr)) s->fail(step, hr);
}

class WebView2View final : public WebView {
 public:
  explicit WebView2View(StatePtr state) : s_(std::move(state)) {}
  ~WebView2View() override {
    s_->closed = true;
    if (s_->controller) s_->controller->Close();
  }
  void setBounds(const RECT& bounds) override {
    s_->bounds = bounds;
    if (s_->controller) s_->controller->put_Bounds(bounds);
  }
  void postToPage(std::string_view text) override {
    if (!s_->view || s_->closed) return;
    const std::wstring message = wide(text);
    s_->view->PostWebMessageAsString(message.c_str());
  }
  void focus() override {
    if (s_->controller) s_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  void windowMoved() override {
    if (s_->controller) s_->controller->NotifyParentWindowPositionChanged();
  }

 private:
  StatePtr s_;
};

}  // namespace

std::unique_ptr<WebView> createWebView(HWND window, const AssetTable& assets,
                                       const WebViewEvents& events) {
  auto s = std::make_shared<State>();
  s->window = window;
  s->assets = &assets;
  s->events = &events;
  ::GetClientRect(window, &s->bounds);
  std::string_view step;
  const HRESULT hr = startEnvironment(s, step);
  if (FAILED(hr)) {
    s->fail(step, hr);
    return nullptr;
  }
  return std::make_unique<WebView2View>(std::move(s));
}

}  // namespace mirvane::host::win
