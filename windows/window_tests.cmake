# The Win32 shell (host/src/backend/win32_window.cpp) linked with a stand-in web view instead of
# WebView2, as mirvane_window_standin.exe: the program's own entry, page and resources, linked as
# the program is. windows/tests/window_wine_test.py drives it under Wine in a real X display.

add_executable(mirvane_window_standin WIN32
  ${PROJECT_SOURCE_DIR}/host/src/main.cpp
  ${PROJECT_SOURCE_DIR}/host/src/backend/win32_window.cpp
  ${PROJECT_SOURCE_DIR}/host/tests/windows/standin_webview.cpp
  $<TARGET_OBJECTS:mirvane_windows_resources>)
target_include_directories(mirvane_window_standin PRIVATE ${PROJECT_SOURCE_DIR}/host/src/backend)
target_link_libraries(mirvane_window_standin PRIVATE mirvane_host_lib mirvane_page_assets
                      ole32 shell32 uuid dwmapi gdi32 advapi32)
# A 1 MiB main-thread stack, as the program has.
target_link_options(mirvane_window_standin PRIVATE -Wl,--stack,1048576)
target_compile_options(mirvane_window_standin PRIVATE ${MIRVANE_WARNINGS})
