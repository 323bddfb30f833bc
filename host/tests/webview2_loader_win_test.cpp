// The WebView2 web view against the stand-in runtime's loader (tests/windows/standin), which
// records what the web view hands it and answers as the test says: the options object (scheme,
// runtime version), the profile folder, and failures that arrive later through the completion
// handler.

#include <windows.h>
// The rest need windows.h first.
#include <WebView2.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "assets.h"
#include "standin_runtime.h"
#include "win32_webview.h"

namespace {

// The stand-in runtime beside this test keeps the loader call for it.
StandinLoaderCall& lastCall = *MirvaneStandinLoaderCall();

}  // namespace

namespace mirvane::host::win {
namespace {

struct Reports {
  std::vector<HRESULT> failures;
  int messages = 0;
  WebViewEvents events;
  Reports() {
    events.pageMessage = [this](std::string_view) { ++messages; };
    events.failed = [this](std::string_view, HRESULT error) { failures.push_back(error); };
  }
};

std::wstring take(LPWSTR text) {
  std::wstring out = text ? text : L"";
  CoTaskMemFree(text);
  return out;
}

class WebView2Loader : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    lastCall.recordOnly = true;
  }
  void TearDown() override {
    MirvaneStandinClear();
    lastCall.answer = S_OK;
    CoUninitialize();
  }
  // Any window will do: nothing reaches it before the environment exists.
  HWND window() { return GetDesktopWindow(); }
};

TEST_F(WebView2Loader, TheOptionsRegisterTheAppSchemeAndTheProfileIsTheUsers) {
  lastCall.answer = E_ABORT;
  Reports r;
  EXPECT_EQ(createWebView(window(), pageAssets(), r.events), nullptr);
  EXPECT_EQ(r.failures, std::vector<HRESULT>{E_ABORT});
  ASSERT_NE(lastCall.options, nullptr);

  EXPECT_FALSE(lastCall.browserFolderGiven);  // the installed runtime
  PWSTR local = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)));
  EXPECT_EQ(std::wstring(lastCall.userDataFolder), take(local) + L"\\Mirvane\\WebView2");

  // One object: every interface it answers for has the same IUnknown.
  ICoreWebView2EnvironmentOptions4* options4 = nullptr;
  ASSERT_EQ(lastCall.options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4,
                                             reinterpret_cast<void**>(&options4)),
            S_OK);
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  lastCall.options->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  options4->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  EXPECT_TRUE(a && a == b);
  if (a) a->Release();
  if (b) b->Release();
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(lastCall.options->QueryInterface(IID_ICoreWebView2EnvironmentOptions2, &other),
            E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** registrations = nullptr;
  ASSERT_EQ(options4->GetCustomSchemeRegistrations(&count, &registrations), S_OK);
  ASSERT_EQ(count, 1u);
  ICoreWebView2CustomSchemeRegistration* scheme = registrations[0];
  CoTaskMemFree(registrations);
  LPWSTR name = nullptr;
  BOOL secure = FALSE;
  BOOL authority = FALSE;
  UINT32 origins = 7;
  LPWSTR* originList = nullptr;
  EXPECT_EQ(scheme->get_SchemeName(&name), S_OK);
  EXPECT_EQ(take(name), L"mirvane");
  EXPECT_EQ(scheme->get_TreatAsSecure(&secure), S_OK);
  EXPECT_TRUE(secure);
  EXPECT_EQ(scheme->get_HasAuthorityComponent(&authority), S_OK);
  EXPECT_TRUE(authority);
  EXPECT_EQ(scheme->GetAllowedOrigins(&origins, &originList), S_OK);
  EXPECT_EQ(origins, 0u);
  EXPECT_EQ(scheme->Release(), 0u);
  options4->Release();

  // The runtime version the SDK targets, in the runtime's own form.
  LPWSTR version = nullptr;
  ASSERT_EQ(lastCall.options->get_TargetCompatibleBrowserVersion(&version), S_OK);
  const std::wstring v = take(version);
  EXPECT_EQ(std::count(v.begin(), v.end(), L'.'), 3) << v.size();
  EXPECT_EQ(v.find_first_not_of(L"0123456789."), std::wstring::npos);
}

TEST_F(WebView2Loader, AFailureThatComesLaterReachesTheShellOnce) {
  struct Case {
    HRESULT error;
    HRESULT reported;
  };
  const Case cases[] = {
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {E_ACCESSDENIED, E_ACCESSDENIED},
      {S_OK, E_FAIL},  // success without an environment is still no environment
  };
  for (const Case& c : cases) {
    Reports r;
    std::unique_ptr<WebView> view = createWebView(window(), pageAssets(), r.events);
    ASSERT_NE(view, nullptr);  // still starting
    EXPECT_TRUE(r.failures.empty());
    ASSERT_NE(lastCall.handler, nullptr);
    lastCall.handler->Invoke(c.error, nullptr);
    lastCall.handler->Invoke(c.error, nullptr);  // a second answer is not reported again
    EXPECT_EQ(r.failures, std::vector<HRESULT>{c.reported}) << std::hex << c.error;
    EXPECT_EQ(r.messages, 0);
  }
}

TEST_F(WebView2Loader, NothingIsReportedAfterTheViewIsGone) {
  Reports r;
  std::unique_ptr<WebView> view = createWebView(window(), pageAssets(), r.events);
  ASSERT_NE(view, nullptr);
  view.reset();
  ASSERT_NE(lastCall.handler, nullptr);
  lastCall.handler->Invoke(E_ACCESSDENIED, nullptr);
  EXPECT_TRUE(r.failures.empty());
}

}  // namespace
}  // namespace mirvane::host::win
