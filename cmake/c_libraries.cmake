# The C libraries that the wasm, fuzz and Windows builds compile from their Debian source packages
# (third_party_src/), as plain source lists with no configure step.
# mirvane_require_c_sources(<source root> <file>...) stops the configure with the way to get them
# when a fetched source file is missing.
function(mirvane_require_c_sources tp)
  foreach(f ${ARGN})
    if(NOT EXISTS ${tp}/${f})
      message(FATAL_ERROR "${tp}/${f} is missing: run scripts/setup.sh (it fetches the C sources)")
    endif()
  endforeach()
endfunction()

# mirvane_c_libraries(<prefix> <source root> <flags...>) defines <prefix>_zlib, <prefix>_spng (on
# zlib) and <prefix>_deflate, compiled with the flags; their warnings are not ours to fix.
function(mirvane_c_libraries prefix tp)
  mirvane_require_c_sources(${tp} zlib/zlib.h libspng/spng/spng.c libdeflate/libdeflate.h)
  set(flags ${ARGN} -w)
  add_library(${prefix}_zlib STATIC
    ${tp}/zlib/adler32.c ${tp}/zlib/compress.c ${tp}/zlib/crc32.c ${tp}/zlib/deflate.c
    ${tp}/zlib/inflate.c ${tp}/zlib/uncompr.c ${tp}/zlib/inftrees.c ${tp}/zlib/inffast.c
    ${tp}/zlib/trees.c ${tp}/zlib/zutil.c)
  target_include_directories(${prefix}_zlib BEFORE PUBLIC ${tp}/zlib)
  target_compile_options(${prefix}_zlib PRIVATE ${flags})

  add_library(${prefix}_spng STATIC ${tp}/libspng/spng/spng.c)
  target_include_directories(${prefix}_spng BEFORE PUBLIC ${tp}/libspng/spng)
  target_compile_definitions(${prefix}_spng PUBLIC SPNG_STATIC)
  target_compile_options(${prefix}_spng PRIVATE ${flags})
  target_link_libraries(${prefix}_spng PUBLIC ${prefix}_zlib)

  file(GLOB deflate_sources ${tp}/libdeflate/lib/*.c ${tp}/libdeflate/lib/*/*.c)
  add_library(${prefix}_deflate STATIC ${deflate_sources})
  target_include_directories(${prefix}_deflate BEFORE PUBLIC ${tp}/libdeflate)
  target_include_directories(${prefix}_deflate PRIVATE ${tp}/libdeflate/lib)
  target_compile_options(${prefix}_deflate PRIVATE ${flags})
endfunction()
