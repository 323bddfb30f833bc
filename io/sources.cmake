# The I/O library's sources by name: the one list that the native, fuzz and Windows builds
# compile, each with its platform's file writer.
set(MIRVANE_IO_DIR ${CMAKE_CURRENT_LIST_DIR})
set(MIRVANE_IO_INCLUDE ${MIRVANE_IO_DIR}/include)
set(MIRVANE_IO_SOURCES ${MIRVANE_IO_DIR}/src/json_read.cpp ${MIRVANE_IO_DIR}/src/write_all.cpp)
set(MIRVANE_IO_FILE_WRITE_POSIX ${MIRVANE_IO_DIR}/src/file_write.cpp)
set(MIRVANE_IO_FILE_WRITE_WINDOWS ${MIRVANE_IO_DIR}/src/file_write_win.cpp)
