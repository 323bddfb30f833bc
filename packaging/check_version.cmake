# cmake -DVERSION=<project version> -DROOT=<source folder> -P check_version.cmake
# The project's version is the one that counts; every file that repeats it must say the same.
# Each row: file, a regular expression whose first group is the version it states, and the
# separator it writes between the numbers when that is not a dot.
set(places
    "packaging/changelog|^mirvane \\(([^)]+)\\)"
    "host/src/lib/app_config.h|kVersion = \"([^\"]+)\""
    "host/windows/app.rc|\"FileVersion\", \"([^\"]+)\""
    "host/windows/app.rc|\"ProductVersion\", \"([^\"]+)\""
    "host/windows/app.rc| FILEVERSION ([0-9]+,[0-9]+,[0-9]+),0\n|,"
    "host/windows/app.rc| PRODUCTVERSION ([0-9]+,[0-9]+,[0-9]+),0\n|,"
    "web/package.json|\"version\": \"([^\"]+)\"")
set(failures "")
foreach(place IN LISTS places)
  string(REPLACE "|" ";" place "${place}")
  list(GET place 0 file)
  list(GET place 1 pattern)
  set(expected ${VERSION})
  list(LENGTH place fields)
  if(fields GREATER 2)
    list(GET place 2 separator)
    string(REPLACE "." "${separator}" expected "${VERSION}")
  endif()
  if(NOT EXISTS ${ROOT}/${file})
    string(APPEND failures "  ${file}: missing\n")
    continue()
  endif()
  file(READ ${ROOT}/${file} text)
  if(NOT text MATCHES "${pattern}")
    string(APPEND failures "  ${file}: no version found by ${pattern}\n")
  elseif(NOT CMAKE_MATCH_1 STREQUAL expected)
    string(APPEND failures "  ${file}: ${CMAKE_MATCH_1}\n")
  else()
    message(STATUS "${file}: ${CMAKE_MATCH_1}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "The project's version is ${VERSION}, but:\n${failures}")
endif()
