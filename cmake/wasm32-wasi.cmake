# Cross-compiling for wasm32-wasi with Debian's clang-14: wasi-libc, libc++/libc++abi and the
# compiler-rt builtins come from Debian packages (scripts/deps/wasm.txt), so the sysroot is the
# system's own and clang finds them by target alone.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_VERSION 1)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(triple wasm32-wasi)

find_program(MIRVANE_WASM_CLANG NAMES clang-14 REQUIRED)
find_program(MIRVANE_WASM_CLANGXX NAMES clang++-14 REQUIRED)
find_program(MIRVANE_WASM_AR NAMES llvm-ar-14 llvm-ar ar REQUIRED)
find_program(MIRVANE_WASM_RANLIB NAMES llvm-ranlib-14 llvm-ranlib ranlib REQUIRED)

set(CMAKE_C_COMPILER ${MIRVANE_WASM_CLANG})
set(CMAKE_CXX_COMPILER ${MIRVANE_WASM_CLANGXX})
set(CMAKE_AR ${MIRVANE_WASM_AR} CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${MIRVANE_WASM_RANLIB} CACHE FILEPATH "" FORCE)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_EXECUTABLE_SUFFIX ".wasm")

# The compiler checks link a whole program; a static library needs no crt or entry point.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Nothing from the build machine's own libraries or packages may leak in.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
