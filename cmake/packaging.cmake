# The Debian package: `cpack -G DEB` in a build folder makes mirvane_<version>_amd64.deb from the
# install rules (the window program, desktop entry and icons are installed where they are built;
# the command-line tool when this build has it, the manual pages, copyright and changelog here).
# The version is the project's.

include(GNUInstallDirs)

set(MIRVANE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(MIRVANE_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(MIRVANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/mirvane)
find_program(MIRVANE_GZIP gzip REQUIRED)
# The command-line tool goes in when this build has it (its manual page runs it at build time).
set(MIRVANE_PACKAGE_CLI "")
if(TARGET mirvane-pack AND NOT CMAKE_CROSSCOMPILING)
  set(MIRVANE_PACKAGE_CLI mirvane-pack)
endif()

# The manual page of the window program, with the project's version.
if(MIRVANE_PACKAGE_CLI)
  set(MIRVANE_MAN_SEE_ALSO ".SH \"SEE ALSO\"\n.BR mirvane-pack (1)")
else()
  set(MIRVANE_MAN_SEE_ALSO "")
endif()
configure_file(${MIRVANE_PACKAGING_DIR}/man/mirvane.1.in ${MIRVANE_PACKAGING_OUT}/mirvane.1 @ONLY)

# The copyright file: the licence text under a line that says whose work the package holds.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE MIRVANE_LICENSE_TEXT)
file(CONFIGURE OUTPUT ${MIRVANE_PACKAGING_OUT}/copyright @ONLY
     CONTENT "Mirvane, by the Mirvane developers, is under this licence:\n\n${MIRVANE_LICENSE_TEXT}")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE)

# gzip -9n: what Debian expects of manual pages and changelogs (no name, no time stamp).
set(MIRVANE_PACKAGE_GZ)
function(mirvane_gzip out in)
  add_custom_command(OUTPUT ${out}
                     COMMAND ${MIRVANE_GZIP} -9n -c ${in} > ${out}
                     DEPENDS ${in}
                     COMMENT "Compressing ${out}")
  set(MIRVANE_PACKAGE_GZ ${MIRVANE_PACKAGE_GZ} ${out} PARENT_SCOPE)
endfunction()
mirvane_gzip(${MIRVANE_PACKAGING_OUT}/mirvane.1.gz ${MIRVANE_PACKAGING_OUT}/mirvane.1)
mirvane_gzip(${MIRVANE_PACKAGING_OUT}/changelog.gz ${MIRVANE_PACKAGING_DIR}/changelog)
install(FILES ${MIRVANE_PACKAGING_OUT}/mirvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The command-line tool, with a manual page made from its own --help text.
if(MIRVANE_PACKAGE_CLI)
  find_program(MIRVANE_PYTHON NAMES python3 REQUIRED)
  install(TARGETS mirvane-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  add_custom_command(OUTPUT ${MIRVANE_PACKAGING_OUT}/mirvane-pack.1
                     COMMAND ${MIRVANE_PYTHON} ${MIRVANE_PACKAGING_DIR}/man_from_help.py
                             $<TARGET_FILE:mirvane-pack> ${PROJECT_VERSION}
                             ${MIRVANE_PACKAGING_OUT}/mirvane-pack.1
                     DEPENDS mirvane-pack ${MIRVANE_PACKAGING_DIR}/man_from_help.py
                     COMMENT "Writing the manual page of mirvane-pack from its --help"
                     VERBATIM)
  mirvane_gzip(${MIRVANE_PACKAGING_OUT}/mirvane-pack.1.gz ${MIRVANE_PACKAGING_OUT}/mirvane-pack.1)
  install(FILES ${MIRVANE_PACKAGING_OUT}/mirvane-pack.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

add_custom_target(mirvane_package_files ALL DEPENDS ${MIRVANE_PACKAGE_GZ})
install(FILES ${MIRVANE_PACKAGING_OUT}/copyright ${MIRVANE_PACKAGING_OUT}/changelog.gz
        DESTINATION ${MIRVANE_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Mirvane developers")
set(CPACK_PACKAGE_CONTACT "The Mirvane developers <developers@mirvaneproject.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sprite sheet slicer and repacker")
set(CPACK_PACKAGE_DESCRIPTION
    "Mirvane opens one sprite sheet, slices it into a regular grid (by cell size\n"
    "or by columns and rows, with an offset and a spacing), shows which cells are\n"
    "empty, lets the user pick cells by clicking, painting, All, None and Invert,\n"
    "and repacks the chosen sprites, whole or trimmed to their visible pixels,\n"
    "into one or more new sheets with a live preview. Export writes every sheet\n"
    "as PNG and one JSON document that says where each sprite sits and where it\n"
    "came from.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})  # lines of at most 79
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(MIRVANE_BUILD_TESTS)
  # Every other place that states the version agrees with the project's.
  add_test(NAME package.version
           COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DROOT=${PROJECT_SOURCE_DIR}
                   -P ${MIRVANE_PACKAGING_DIR}/check_version.cmake)

  # Build the package, check it with lintian, unpack it into a fresh root and run it from there.
  add_test(NAME package.deb
           COMMAND ${MIRVANE_PACKAGING_DIR}/test_package.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
                   $<TARGET_FILE:mirvane_x11_close> "${MIRVANE_PACKAGE_CLI}")
  set_tests_properties(package.deb PROPERTIES TIMEOUT 600 RESOURCE_LOCK mirvane_window)
endif()
