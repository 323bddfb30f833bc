#pragma once
// A stand-in for the WebView2 runtime, built as WebView2Loader.dll from the SDK's own header.
// The program under test loads it as it loads the real loader. Two ways to drive it:
// - In-process tests read and set the loader call below (`recordOnly`: the call is kept and
//   answered with `answer`, nothing else is made).
// - A whole program under Wine: the stand-in hands out an environment, a controller and a web
//   view, writes every call it gets on standard output (one line each) and takes commands on
//   standard input, one a line: "render-exit", "browser-exit" (the process-failed events),
//   "alert <text>" (the page's alert), "theme" (the system's light/dark switch). Set in
//   MIRVANE_STANDIN_RUNTIME: "hold-controller" (the controller is never made; once its parent
//   window is destroyed, creation completes with E_ABORT, as the runtime's does) and "no-load"
//   (the page never finishes loading).

#include <windows.h>
// The rest need windows.h first.
#include <WebView2.h>

#ifdef MIRVANE_STANDIN_RUNTIME_BUILD
#define MIRVANE_STANDIN_API __declspec(dllexport)
#else
#define MIRVANE_STANDIN_API __declspec(dllimport)
#endif

struct StandinLoaderCall {
  bool recordOnly = false;
  HRESULT answer = S_OK;  // returned by the loader when recordOnly
  bool browserFolderGiven = false;
  wchar_t userDataFolder[1024] = {};
  ICoreWebView2EnvironmentOptions* options = nullptr;  // held until the next call or clear
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler = nullptr;
};

extern "C" MIRVANE_STANDIN_API StandinLoaderCall* MirvaneStandinLoaderCall();
// Releases what the last call holds and forgets it.
extern "C" MIRVANE_STANDIN_API void MirvaneStandinClear();
