# The Windows window, for the cross build (after host/lib.cmake and windows/webview2.cmake): its
# resources (icon group, version block, manifest), compiled so that they stay valid without the
# SDK; and where the WebView2 SDK could be had, the web view (src/backend/webview2.cpp) and
# mirvane.exe, the Win32 shell with it.

enable_language(RC)
add_library(mirvane_windows_resources OBJECT ${MIRVANE_HOST_DIR}/windows/app.rc)

if(MIRVANE_WEBVIEW2_FOUND)
  add_library(mirvane_webview2 STATIC ${MIRVANE_HOST_DIR}/src/backend/webview2.cpp)
  target_include_directories(mirvane_webview2 PUBLIC ${MIRVANE_HOST_DIR}/src/backend)
  target_link_libraries(mirvane_webview2 PUBLIC mirvane_host_lib mirvane_webview2_sdk
                                         PRIVATE ole32 shlwapi shell32 user32)
  target_compile_options(mirvane_webview2 PRIVATE ${MIRVANE_WARNINGS})

  # Graphical (no console), a 1 MiB main-thread stack, the resources, and the runtime linked
  # statically (the toolchain's flags).
  add_executable(mirvane WIN32
    ${MIRVANE_HOST_DIR}/src/main.cpp
    ${MIRVANE_HOST_DIR}/src/backend/win32_window.cpp
    $<TARGET_OBJECTS:mirvane_windows_resources>)
  target_link_libraries(mirvane PRIVATE mirvane_webview2 mirvane_page_assets ole32 shell32 uuid
                                        dwmapi gdi32 advapi32)
  target_link_options(mirvane PRIVATE -mwindows -Wl,--stack,1048576)
  target_compile_options(mirvane PRIVATE ${MIRVANE_WARNINGS})
endif()
