# The Windows programs' tests under Wine, registered by the cross build itself and by the dev
# build (windows/cross.cmake), which reaches the same programs in its cross-build folder.
#   mirvane_add_wine_tests(<name prefix> <folder of the .exe files> <wine prefix folder>
#                          [<native mirvane-pack>])
# With the native tool, mirvane-pack.exe is checked against it byte for byte. The caller sets
# MIRVANE_WINE_PAGE_DIR to the page folder the programs embed.
# The first test creates the Wine prefix when it is missing and keeps its wineserver up; every
# other test requires it as a fixture, so the prefix is made once and each run starts quickly.
# Tests with a prefix of their own copy its pristine copy, which no program uses while they run.
function(mirvane_add_wine_tests name_prefix bin_dir wine_prefix)
  set(run ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/wine-run.sh ${wine_prefix})
  set(pristine ${wine_prefix}-pristine)
  set(fixture ${name_prefix}wine)

  add_test(NAME ${name_prefix}wine_start COMMAND ${run} --start)
  add_test(NAME ${name_prefix}wine_stop COMMAND ${run} --stop)
  set_tests_properties(${name_prefix}wine_start PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 300)
  set_tests_properties(${name_prefix}wine_stop PROPERTIES FIXTURES_CLEANUP ${fixture} TIMEOUT 60)

  set(tests core:mirvane_core_tests.exe io:mirvane_io_tests.exe host:mirvane_host_tests.exe
            resources:mirvane_resources_tests.exe)
  foreach(entry ${tests})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 exe)
    add_test(NAME ${name_prefix}${name} COMMAND ${run} ${bin_dir}/${exe} --gtest_brief=1)
    set_tests_properties(${name_prefix}${name} PROPERTIES FIXTURES_REQUIRED ${fixture}
                         TIMEOUT 600)
  endforeach()

  # The Win32 shell with its stand-in web view, in a real window under Xvfb and openbox, in a
  # Wine prefix of its own (copied from the fixture's) whose server runs in that display.
  find_program(MIRVANE_PYTHON3 python3 REQUIRED)
  add_test(NAME ${name_prefix}window
           COMMAND ${MIRVANE_PYTHON3} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests/window_wine_test.py
                   ${bin_dir}/mirvane_window_standin.exe ${pristine} ${bin_dir}/../window-test
                   ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../host/windows/app.ico)
  set_tests_properties(${name_prefix}window PROPERTIES FIXTURES_REQUIRED ${fixture} TIMEOUT 600)

  # The window's parts exist only where the build could have the WebView2 SDK; without it these
  # tests say so and are skipped.
  set(if_built ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests/if_built.sh)
  foreach(entry webview2:mirvane_webview2_tests.exe
                webview2_loader:standin/mirvane_webview2_loader_tests.exe)
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 exe)
    set(exe ${bin_dir}/${exe})
    add_test(NAME ${name_prefix}${name} COMMAND ${if_built} ${exe} ${run} ${exe} --gtest_brief=1)
    set_tests_properties(${name_prefix}${name} PROPERTIES FIXTURES_REQUIRED ${fixture}
                         TIMEOUT 120 SKIP_RETURN_CODE 77)
  endforeach()
  # mirvane.exe beside the stand-in runtime, in a real window under Xvfb and openbox.
  add_test(NAME ${name_prefix}runtime
           COMMAND ${if_built} ${bin_dir}/standin/WebView2Loader.dll ${MIRVANE_PYTHON3}
                   ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests/runtime_wine_test.py ${bin_dir}/mirvane.exe
                   ${bin_dir}/standin/WebView2Loader.dll ${MIRVANE_WINE_PAGE_DIR} ${pristine}
                   ${bin_dir}/../runtime-test)
  set_tests_properties(${name_prefix}runtime PROPERTIES FIXTURES_REQUIRED ${fixture} TIMEOUT 300
                       SKIP_RETURN_CODE 77)
  # The zip unpacked into a fresh folder and run from there, as package.deb is tested.
  set(zip ${bin_dir}/../mirvane-${PROJECT_VERSION}-win64.zip)
  add_test(NAME ${name_prefix}zip
           COMMAND ${if_built} ${zip} ${MIRVANE_PYTHON3}
                   ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests/zip_wine_test.py ${zip} ${pristine}
                   ${bin_dir}/../zip-test)
  set_tests_properties(${name_prefix}zip PROPERTIES FIXTURES_REQUIRED ${fixture} TIMEOUT 300
                       SKIP_RETURN_CODE 77)

  if(ARGC GREATER 3)
    add_test(NAME ${name_prefix}pack
             COMMAND ${MIRVANE_PYTHON3} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests/pack_wine_test.py
                     ${ARGV3} ${bin_dir}/mirvane-pack.exe ${run} ${bin_dir}/../pack-test-tmp)
    set_tests_properties(${name_prefix}pack PROPERTIES FIXTURES_REQUIRED ${fixture} TIMEOUT 600)
  endif()
endfunction()
