# The core's sources and tests, by name, and the one declaration of its library that the native,
# wasm, fuzz and Windows builds make. A new concept adds its files here.
set(MIRVANE_CORE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(MIRVANE_CORE_SOURCES
  ${MIRVANE_CORE_DIR}/src/atlas.cpp
  ${MIRVANE_CORE_DIR}/src/base64.cpp
  ${MIRVANE_CORE_DIR}/src/export_plan.cpp
  ${MIRVANE_CORE_DIR}/src/fields.cpp
  ${MIRVANE_CORE_DIR}/src/grid.cpp
  ${MIRVANE_CORE_DIR}/src/grid_guess.cpp
  ${MIRVANE_CORE_DIR}/src/image.cpp
  ${MIRVANE_CORE_DIR}/src/metadata.cpp
  ${MIRVANE_CORE_DIR}/src/pack.cpp
  ${MIRVANE_CORE_DIR}/src/selection.cpp
  ${MIRVANE_CORE_DIR}/src/settings.cpp
  ${MIRVANE_CORE_DIR}/src/sprite_find.cpp
  ${MIRVANE_CORE_DIR}/src/tight_pack.cpp
  ${MIRVANE_CORE_DIR}/src/workspace.cpp
  # The PNG codec: its file frame, filters, deflate pieces and checksums, read and written.
  ${MIRVANE_CORE_DIR}/src/png/adler32.cpp
  ${MIRVANE_CORE_DIR}/src/png/chunks.cpp
  ${MIRVANE_CORE_DIR}/src/png/decode.cpp
  ${MIRVANE_CORE_DIR}/src/png/deflate_blocks.cpp
  ${MIRVANE_CORE_DIR}/src/png/encode.cpp
  ${MIRVANE_CORE_DIR}/src/png/filters.cpp)
set(MIRVANE_CORE_TEST_SOURCES
  ${MIRVANE_CORE_DIR}/tests/adler32_test.cpp
  ${MIRVANE_CORE_DIR}/tests/atlas_test.cpp
  ${MIRVANE_CORE_DIR}/tests/base64_test.cpp
  ${MIRVANE_CORE_DIR}/tests/deflate_blocks_test.cpp
  ${MIRVANE_CORE_DIR}/tests/export_plan_test.cpp
  ${MIRVANE_CORE_DIR}/tests/fields_test.cpp
  ${MIRVANE_CORE_DIR}/tests/grid_guess_test.cpp
  ${MIRVANE_CORE_DIR}/tests/grid_test.cpp
  ${MIRVANE_CORE_DIR}/tests/image_test.cpp
  ${MIRVANE_CORE_DIR}/tests/metadata_test.cpp
  ${MIRVANE_CORE_DIR}/tests/pack_property_test.cpp
  ${MIRVANE_CORE_DIR}/tests/pack_test.cpp
  ${MIRVANE_CORE_DIR}/tests/png_chunks_test.cpp
  ${MIRVANE_CORE_DIR}/tests/png_test.cpp
  ${MIRVANE_CORE_DIR}/tests/selection_test.cpp
  ${MIRVANE_CORE_DIR}/tests/visibility_model_test.cpp
  ${MIRVANE_CORE_DIR}/tests/settings_test.cpp
  ${MIRVANE_CORE_DIR}/tests/sprite_find_test.cpp
  ${MIRVANE_CORE_DIR}/tests/tight_pack_test.cpp
  ${MIRVANE_CORE_DIR}/tests/visibility_test.cpp
  ${MIRVANE_CORE_DIR}/tests/workspace_test.cpp)

# mirvane_core_library(<target> LIBRARIES <zlib, libspng, libdeflate...> [OPTIONS <flag>...])
# declares the core as the static library <target> on that build's own PNG and deflate libraries,
# compiled with our warnings and the build's flags. Those libraries stay its own business: a user
# that includes their headers links them itself.
function(mirvane_core_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES;OPTIONS")
  add_library(${target} STATIC ${MIRVANE_CORE_SOURCES})
  target_include_directories(${target} PUBLIC ${MIRVANE_CORE_DIR}/include)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES})
  target_compile_options(${target} PRIVATE ${arg_OPTIONS} ${MIRVANE_WARNINGS})
endfunction()
