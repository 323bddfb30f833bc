# The host's window-free library by name: the one list that the native, fuzz and Windows builds
# compile, each with its platform's file writer.
set(MIRVANE_HOST_LIB_DIR ${CMAKE_CURRENT_LIST_DIR}/src/lib)
set(MIRVANE_HOST_LIB_SOURCES
  ${MIRVANE_HOST_LIB_DIR}/assets.cpp
  ${MIRVANE_HOST_LIB_DIR}/base64_decode.cpp
  ${MIRVANE_HOST_LIB_DIR}/bridge.cpp
  ${MIRVANE_HOST_LIB_DIR}/commands.cpp
  ${MIRVANE_HOST_LIB_DIR}/json_read.cpp
  ${MIRVANE_HOST_LIB_DIR}/shell.cpp
  ${MIRVANE_HOST_LIB_DIR}/webview_rules.cpp
  ${MIRVANE_HOST_LIB_DIR}/write_check.cpp)
set(MIRVANE_HOST_FILE_WRITE_POSIX ${MIRVANE_HOST_LIB_DIR}/file_write.cpp)
set(MIRVANE_HOST_FILE_WRITE_WINDOWS ${MIRVANE_HOST_LIB_DIR}/file_write_win.cpp)
