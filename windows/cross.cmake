# From the native build: cross-builds the Windows programs (windows/CMakeLists.txt, configured
# with cmake/mingw-w64.cmake into <build>/windows) and registers their tests under Wine here, so
# that one `ctest` runs both. The inner build is a no-op when nothing changed.

include(ExternalProject)

find_program(MIRVANE_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT MIRVANE_MINGW_CXX OR NOT EXISTS /usr/lib/wine/wine64)
  message(FATAL_ERROR "The Windows build needs mingw-w64 and wine64 (scripts/deps/windows.txt): "
                      "run scripts/setup.sh, or configure with -DMIRVANE_BUILD_WINDOWS=OFF")
endif()

set(MIRVANE_WINDOWS_BUILD ${CMAKE_BINARY_DIR}/windows)
set(MIRVANE_THIRD_PARTY_SRC ${PROJECT_SOURCE_DIR}/third_party_src CACHE PATH
    "Where scripts/setup.d/10-wasm-sources.sh unpacked the C libraries")

set(windows_args
  -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
  -DCMAKE_BUILD_TYPE=Release
  -DMIRVANE_THIRD_PARTY_SRC=${MIRVANE_THIRD_PARTY_SRC}
  -DMIRVANE_BUILD_TESTS=${MIRVANE_BUILD_TESTS})
set(windows_deps)
# The page and the generator of its table come from this build when it has them.
if(TARGET mirvane_embed)
  list(APPEND windows_args -DMIRVANE_EMBED_TOOL=$<TARGET_FILE:mirvane_embed>)
  list(APPEND windows_deps mirvane_embed)
endif()
set(MIRVANE_WINE_PAGE_DIR ${PROJECT_SOURCE_DIR}/host/placeholder)
if(TARGET mirvane_web)
  set(MIRVANE_WINE_PAGE_DIR ${CMAKE_BINARY_DIR}/web/dist)
  list(APPEND windows_args -DMIRVANE_PAGE_DIR=${MIRVANE_WINE_PAGE_DIR})
  list(APPEND windows_deps mirvane_web)
endif()

ExternalProject_Add(mirvane_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${MIRVANE_WINDOWS_BUILD}
  CMAKE_ARGS ${windows_args}
  DEPENDS ${windows_deps}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)

if(MIRVANE_BUILD_TESTS)
  include(${CMAKE_CURRENT_LIST_DIR}/tests.cmake)
  set(native_pack)
  if(TARGET mirvane-pack)
    set(native_pack $<TARGET_FILE:mirvane-pack>)
  endif()
  mirvane_add_wine_tests("windows." ${MIRVANE_WINDOWS_BUILD}/bin ${MIRVANE_WINDOWS_BUILD}/wineprefix
                         ${native_pack})
endif()
