# mirvane_host_tests: the window-free library's tests, for the native and the Windows build (run
# there under Wine by windows/tests.cmake). The command cases drive POSIX facilities (fork,
# rlimits, symbolic links by path, /dev/full); Windows has its own file cases.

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
