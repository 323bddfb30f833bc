# The host's file writer and its text checks, in a library of their own so that the command-line
# tool writes files exactly as the window's commands do. Included by host/lib.cmake and
# cli/CMakeLists.txt, whichever comes first.

include(${CMAKE_CURRENT_LIST_DIR}/sources.cmake)
if(NOT TARGET mirvane_host_common)
  if(WIN32)
    set(file_write_source ${MIRVANE_HOST_FILE_WRITE_WINDOWS})
  else()
    set(file_write_source ${MIRVANE_HOST_FILE_WRITE_POSIX})
  endif()
  add_library(mirvane_host_common STATIC ${file_write_source} ${MIRVANE_HOST_LIB_DIR}/json_read.cpp)
  target_include_directories(mirvane_host_common PUBLIC ${MIRVANE_HOST_LIB_DIR}
                                                        ${PROJECT_SOURCE_DIR}/core/include)
  target_compile_features(mirvane_host_common PUBLIC cxx_std_20)
  target_compile_options(mirvane_host_common PRIVATE ${MIRVANE_WARNINGS})
endif()
