# mirvane_core_tests, for the native and the Windows build (run there under Wine by
# windows/tests.cmake). Each build provides PkgConfig::LIBPNG (the reference decoder),
# PkgConfig::DEFLATE and ZLIB::ZLIB (the deflate tests compress with both) and GoogleTest.

add_executable(mirvane_core_tests ${MIRVANE_CORE_TEST_SOURCES})
target_link_libraries(mirvane_core_tests PRIVATE mirvane_core PkgConfig::LIBPNG PkgConfig::DEFLATE
                                                ZLIB::ZLIB GTest::gtest GTest::gtest_main)
target_compile_options(mirvane_core_tests PRIVATE ${MIRVANE_WARNINGS})
if(NOT CMAKE_CROSSCOMPILING)
  include(GoogleTest)
  gtest_discover_tests(mirvane_core_tests DISCOVERY_MODE PRE_TEST TEST_PREFIX "core.")
endif()
