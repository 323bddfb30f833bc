#pragma once
// The application's fixed configuration: everything the shell needs that is not code.

#include <string_view>

namespace mirvane::host {

inline constexpr std::string_view kProductName = "Mirvane";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "org.mirvaneproject.mirvane";
inline constexpr std::string_view kProgramName = "mirvane";  // WM class, desktop entry, icon name

inline constexpr int kWindowWidth = 1200;  // client area, logical pixels
inline constexpr int kWindowHeight = 800;
inline constexpr int kWindowMinWidth = 900;
inline constexpr int kWindowMinHeight = 640;

// The page's private origin: every page request is served from the asset table.
inline constexpr std::string_view kScheme = "mirvane";
inline constexpr std::string_view kOrigin = "mirvane://app";
inline constexpr std::string_view kEntryUrl = "mirvane://app/index.html";

// Exit status of a start-up that could not complete.
inline constexpr int kFatalExitStatus = 101;

}  // namespace mirvane::host
