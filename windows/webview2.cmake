# The WebView2 SDK for the window: the package pinned in windows/webview2/webview2.csproj,
# restored with the machine's .NET SDK into <build>/nuget when it is not there yet. Where it
# cannot be had, MIRVANE_WEBVIEW2_FOUND is OFF and the window is left out; the rest builds as
# without it. Provides the target mirvane_webview2_sdk (header, shim, target version) and
# MIRVANE_WEBVIEW2_INCLUDE, MIRVANE_WEBVIEW2_LOADER_DLL, MIRVANE_WEBVIEW2_LICENSE, MIRVANE_WEBVIEW2_NOTICE.

set(project_file ${CMAKE_CURRENT_LIST_DIR}/webview2/webview2.csproj)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${project_file})
file(STRINGS ${project_file} reference REGEX "Include=\"Microsoft.Web.WebView2\"")
string(REGEX MATCH "Version=\"([0-9.]+)\"" _ "${reference}")
set(MIRVANE_WEBVIEW2_VERSION ${CMAKE_MATCH_1})

set(nuget_dir ${CMAKE_BINARY_DIR}/nuget)
set(package ${nuget_dir}/microsoft.web.webview2/${MIRVANE_WEBVIEW2_VERSION})
set(native ${package}/build/native)
set(MIRVANE_WEBVIEW2_FOUND OFF)
set(why "")

if(NOT EXISTS ${native}/include/WebView2.h)
  find_program(MIRVANE_DOTNET dotnet)
  if(NOT MIRVANE_DOTNET)
    set(why "no dotnet to restore it with (scripts/setup.d/30-dotnet.sh says so)")
  else()
    # The project is restored from a copy, so that its restore output stays in the build folder.
    set(restore_dir ${CMAKE_BINARY_DIR}/webview2-restore)
    file(COPY ${project_file} DESTINATION ${restore_dir})
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
              ${MIRVANE_DOTNET} restore ${restore_dir}/webview2.csproj --packages ${nuget_dir}
      RESULT_VARIABLE status
      OUTPUT_VARIABLE output
      ERROR_VARIABLE output
      TIMEOUT 600)
    if(NOT status EQUAL 0 OR NOT EXISTS ${native}/include/WebView2.h)
      file(WRITE ${restore_dir}/restore.log "${output}")
      set(why "dotnet restore failed (${restore_dir}/restore.log)")
    endif()
  endif()
endif()

if(EXISTS ${native}/include/WebView2.h)
  set(MIRVANE_WEBVIEW2_FOUND ON)
  # The header includes <EventToken.h>; mingw-w64 ships it as <eventtoken.h>.
  set(shim ${CMAKE_BINARY_DIR}/webview2-shim)
  file(WRITE ${shim}/EventToken.h.new "#include <eventtoken.h>\n")
  file(COPY_FILE ${shim}/EventToken.h.new ${shim}/EventToken.h ONLY_IF_DIFFERENT)
  # The runtime version this SDK targets, as the SDK's own options object reports it.
  file(STRINGS ${native}/include/WebView2EnvironmentOptions.h target_line
       REGEX "define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
  string(REGEX MATCH "L\"([0-9.]+)\"" _ "${target_line}")
  set(MIRVANE_WEBVIEW2_TARGET_VERSION ${CMAKE_MATCH_1})

  set(MIRVANE_WEBVIEW2_INCLUDE ${native}/include)
  set(MIRVANE_WEBVIEW2_LOADER_DLL ${native}/x64/WebView2Loader.dll)
  set(MIRVANE_WEBVIEW2_LICENSE ${package}/LICENSE.txt)
  set(MIRVANE_WEBVIEW2_NOTICE ${package}/NOTICE.txt)
  add_library(mirvane_webview2_sdk INTERFACE)
  target_include_directories(mirvane_webview2_sdk SYSTEM INTERFACE ${native}/include ${shim})
  target_compile_definitions(mirvane_webview2_sdk INTERFACE
                             MIRVANE_WEBVIEW2_TARGET_VERSION=L"${MIRVANE_WEBVIEW2_TARGET_VERSION}")
  # Programs load the loader DLL at run time, from beside them.
  file(COPY ${MIRVANE_WEBVIEW2_LOADER_DLL} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  message(STATUS "WebView2 SDK ${MIRVANE_WEBVIEW2_VERSION}: ${package}")
else()
  message(STATUS "WebView2 SDK ${MIRVANE_WEBVIEW2_VERSION} could not be had, so the window "
                 "(mirvane.exe and its zip) is left out: ${why}")
endif()
