# The host's window-free library (commands, strict base64, assets, bridge messages; file writing
# and JSON reading come from mirvane_io), the build-time generator of the embedded tables and the
# page's table. Included by host/CMakeLists.txt and by the Windows cross build; each provides the
# targets PkgConfig::BROTLIDEC and PkgConfig::BROTLIENC (and, for the tests, GTest::gtest and
# nlohmann_json::nlohmann_json), and sets MIRVANE_PAGE_DIR, the folder of the page to embed.

set(MIRVANE_HOST_DIR ${CMAKE_CURRENT_LIST_DIR})
include(${MIRVANE_HOST_DIR}/sources.cmake)
add_library(mirvane_host_lib STATIC ${MIRVANE_HOST_LIB_SOURCES})
target_include_directories(mirvane_host_lib PUBLIC ${MIRVANE_HOST_DIR}/src/lib
                                                   ${PROJECT_SOURCE_DIR}/core/include)
target_compile_features(mirvane_host_lib PUBLIC cxx_std_20)
target_link_libraries(mirvane_host_lib PUBLIC mirvane_io PRIVATE PkgConfig::BROTLIDEC)
target_compile_options(mirvane_host_lib PRIVATE ${MIRVANE_WARNINGS})

# Build-time generator of the embedded tables (brotli quality 11 for the page). A cross build runs
# it through its emulator, or takes a native one from MIRVANE_EMBED_TOOL.
add_executable(mirvane_embed ${MIRVANE_HOST_DIR}/tools/embed.cpp)
target_link_libraries(mirvane_embed PRIVATE PkgConfig::BROTLIENC)
target_compile_options(mirvane_embed PRIVATE ${MIRVANE_WARNINGS})
if(MIRVANE_EMBED_TOOL)
  set(MIRVANE_EMBED_COMMAND ${MIRVANE_EMBED_TOOL})
elseif(CMAKE_CROSSCOMPILING)
  set(MIRVANE_EMBED_COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:mirvane_embed>)
else()
  set(MIRVANE_EMBED_COMMAND mirvane_embed)
endif()

# mirvane_embed_assets(<out.cpp> <dir> <files...> [DEPENDS targets...]): one table per page.
function(mirvane_embed_assets out dir)
  cmake_parse_arguments(ARG "" "" "FILES;DEPENDS" ${ARGN})
  set(pairs)
  set(paths)
  foreach(f ${ARG_FILES})
    list(APPEND pairs /${f} ${dir}/${f})
    list(APPEND paths ${dir}/${f})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${MIRVANE_EMBED_COMMAND} assets ${out} ${pairs}
    DEPENDS mirvane_embed ${paths} ${ARG_DEPENDS}
    COMMENT "Embedding ${dir}"
    VERBATIM)
endfunction()

# The page's table: the files of MIRVANE_PAGE_DIR, brotli-compressed into the program.
set(MIRVANE_PAGE_FILES index.html main.js styles.css)
set(MIRVANE_PAGE_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/page_assets.cpp)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/generated)
if(TARGET mirvane_web)
  mirvane_embed_assets(${MIRVANE_PAGE_CPP} ${MIRVANE_PAGE_DIR} FILES ${MIRVANE_PAGE_FILES}
                       DEPENDS mirvane_web)
else()
  mirvane_embed_assets(${MIRVANE_PAGE_CPP} ${MIRVANE_PAGE_DIR} FILES ${MIRVANE_PAGE_FILES})
endif()
add_library(mirvane_page_assets STATIC ${MIRVANE_PAGE_CPP})
target_link_libraries(mirvane_page_assets PUBLIC mirvane_host_lib)
if(TARGET mirvane_web)
  add_dependencies(mirvane_page_assets mirvane_web)
endif()
