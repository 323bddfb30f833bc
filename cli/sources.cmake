# mirvane-pack's sources, by name: the one list that the native and Windows builds compile.
set(MIRVANE_CLI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/manual.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/job.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/outputs.cpp)
