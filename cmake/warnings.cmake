# The warnings that all of our own code is built with, in every build (native, wasm, fuzz,
# Windows); the third-party C libraries are compiled without them.
set(MIRVANE_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
