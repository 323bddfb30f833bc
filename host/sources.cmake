# The host's window-free library by name: the one list that the native, fuzz and Windows builds
# compile. File writing and JSON reading are io/'s.
set(MIRVANE_HOST_LIB_DIR ${CMAKE_CURRENT_LIST_DIR}/src/lib)
set(MIRVANE_HOST_LIB_SOURCES
  ${MIRVANE_HOST_LIB_DIR}/assets.cpp
  ${MIRVANE_HOST_LIB_DIR}/base64_decode.cpp
  ${MIRVANE_HOST_LIB_DIR}/bridge.cpp
  ${MIRVANE_HOST_LIB_DIR}/commands.cpp
  ${MIRVANE_HOST_LIB_DIR}/shell.cpp
  ${MIRVANE_HOST_LIB_DIR}/webview_rules.cpp
  ${MIRVANE_HOST_LIB_DIR}/write_check.cpp)
