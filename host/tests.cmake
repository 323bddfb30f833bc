# mirvane_host_tests: the window-free library's tests, for the native and the Windows build (run
# there under Wine by windows/tests.cmake). The command cases drive POSIX facilities (fork,
# rlimits, symbolic links by path, /dev/full); Windows has its own file cases. The Windows build
# adds the window's tests (after host/windows.cmake): its resources, the Win32 shell with a
# stand-in web view, and the WebView2 web view against the real loader and a stand-in runtime.

set(host_tests ${MIRVANE_HOST_DIR}/tests)
set(host_test_sources
  ${host_tests}/base64_test.cpp ${host_tests}/assets_test.cpp ${host_tests}/bridge_test.cpp
  ${host_tests}/shell_test.cpp ${host_tests}/icons_test.cpp
  ${host_tests}/webview_rules_test.cpp ${host_tests}/write_check_test.cpp)
if(WIN32)
  list(APPEND host_test_sources ${host_tests}/file_write_win_test.cpp)
else()
  list(APPEND host_test_sources ${host_tests}/commands_test.cpp)
endif()
add_executable(mirvane_host_tests ${host_test_sources})
target_link_libraries(mirvane_host_tests PRIVATE mirvane_host_lib mirvane_page_assets
                      PkgConfig::BROTLIENC nlohmann_json::nlohmann_json GTest::gtest
                      GTest::gtest_main)
target_compile_definitions(mirvane_host_tests PRIVATE MIRVANE_PAGE_DIR="${MIRVANE_PAGE_DIR}"
                           MIRVANE_HOST_DIR="${MIRVANE_HOST_DIR}")
target_compile_options(mirvane_host_tests PRIVATE ${MIRVANE_WARNINGS})
if(NOT CMAKE_CROSSCOMPILING)
  include(GoogleTest)
  gtest_discover_tests(mirvane_host_tests DISCOVERY_MODE PRE_TEST TEST_PREFIX "host.")
endif()

if(WIN32)
  # The window's resources, linked into a program that reads them back.
  add_executable(mirvane_resources_tests ${host_tests}/resources_win_test.cpp
                                         $<TARGET_OBJECTS:mirvane_windows_resources>)
  target_include_directories(mirvane_resources_tests PRIVATE ${host_tests})
  target_link_libraries(mirvane_resources_tests PRIVATE GTest::gtest GTest::gtest_main version)
  target_compile_definitions(mirvane_resources_tests PRIVATE
                             MIRVANE_HOST_DIR="${MIRVANE_HOST_DIR}")
  target_compile_options(mirvane_resources_tests PRIVATE ${MIRVANE_WARNINGS})

  # The Win32 shell (src/backend/win32_window.cpp) linked with a stand-in web view instead of
  # WebView2, as mirvane_window_standin.exe: the program's own entry, page and resources, linked
  # as the program is. windows/tests/window_wine_test.py drives it under Wine in a real X display.
  add_executable(mirvane_window_standin WIN32
    ${MIRVANE_HOST_DIR}/src/main.cpp
    ${MIRVANE_HOST_DIR}/src/backend/win32_window.cpp
    ${host_tests}/windows/standin_webview.cpp
    $<TARGET_OBJECTS:mirvane_windows_resources>)
  target_include_directories(mirvane_window_standin PRIVATE ${MIRVANE_HOST_DIR}/src/backend)
  target_link_libraries(mirvane_window_standin PRIVATE mirvane_host_lib mirvane_page_assets
                        ole32 shell32 uuid dwmapi gdi32 advapi32)
  # A 1 MiB main-thread stack, as the program has.
  target_link_options(mirvane_window_standin PRIVATE -Wl,--stack,1048576)
  target_compile_options(mirvane_window_standin PRIVATE ${MIRVANE_WARNINGS})
endif()

# The web view with the real loader where no runtime is installed, and with the stand-in
# runtime (tests/windows/standin), which is WebView2Loader.dll in a folder of its own: the loader
# tests run beside it, and windows/tests/runtime_wine_test.py puts mirvane.exe beside it.
if(WIN32 AND MIRVANE_WEBVIEW2_FOUND)
  add_executable(mirvane_webview2_tests ${host_tests}/webview2_win_test.cpp)
  target_link_libraries(mirvane_webview2_tests PRIVATE mirvane_webview2 mirvane_page_assets
                        GTest::gtest GTest::gtest_main)

  find_program(MIRVANE_PYTHON3 python3 REQUIRED)
  set(standin ${host_tests}/windows/standin)
  set(stubs ${CMAKE_CURRENT_BINARY_DIR}/standin/webview2_stubs.h)
  set(stub_interfaces ICoreWebView2Environment ICoreWebView2Controller ICoreWebView2
      ICoreWebView2Settings5 ICoreWebView2WebResourceRequestedEventArgs
      ICoreWebView2WebResourceRequest ICoreWebView2WebResourceResponse
      ICoreWebView2NavigationStartingEventArgs ICoreWebView2NavigationCompletedEventArgs
      ICoreWebView2ProcessFailedEventArgs ICoreWebView2ScriptDialogOpeningEventArgs
      ICoreWebView2Deferral)
  add_custom_command(OUTPUT ${stubs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/standin
    COMMAND ${MIRVANE_PYTHON3} ${standin}/stubs.py ${MIRVANE_WEBVIEW2_INCLUDE}/WebView2.h
            ${stubs} ${stub_interfaces}
    DEPENDS ${standin}/stubs.py ${MIRVANE_WEBVIEW2_INCLUDE}/WebView2.h
    COMMENT "Stand-in bases from WebView2.h"
    VERBATIM)
  set(standin_bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/standin)
  add_library(mirvane_standin_runtime SHARED ${standin}/runtime.cpp ${stubs})
  set_target_properties(mirvane_standin_runtime PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
                        RUNTIME_OUTPUT_DIRECTORY ${standin_bin})
  target_include_directories(mirvane_standin_runtime PUBLIC ${standin})
  target_include_directories(mirvane_standin_runtime SYSTEM PRIVATE
                             ${CMAKE_CURRENT_BINARY_DIR}/standin)
  target_link_libraries(mirvane_standin_runtime PUBLIC mirvane_webview2_sdk PRIVATE ole32 user32)
  target_compile_options(mirvane_standin_runtime PRIVATE ${MIRVANE_WARNINGS})
  target_link_options(mirvane_standin_runtime PRIVATE -static -static-libgcc -static-libstdc++)

  add_executable(mirvane_webview2_loader_tests ${host_tests}/webview2_loader_win_test.cpp)
  target_link_libraries(mirvane_webview2_loader_tests PRIVATE mirvane_webview2
                        mirvane_standin_runtime mirvane_page_assets GTest::gtest
                        GTest::gtest_main)
  set_target_properties(mirvane_webview2_loader_tests PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${standin_bin})
  foreach(t mirvane_webview2_tests mirvane_webview2_loader_tests)
    target_compile_options(${t} PRIVATE ${MIRVANE_WARNINGS})
  endforeach()
endif()
