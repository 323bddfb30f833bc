# The zip mirvane.exe ships in, mirvane-<version>-win64.zip, made the way the .deb is made for
# Linux: from the built programs, stripped, with the licence texts. Included where the WebView2
# SDK could be had (host/windows.cmake declares mirvane.exe then).

# One folder in the zip, so that unpacking it puts nothing loose: the two programs, the loader
# they need beside mirvane.exe, our licence and the SDK's licence and notice (the loader's).
set(zip_name mirvane-${PROJECT_VERSION}-win64)
set(MIRVANE_ZIP ${CMAKE_BINARY_DIR}/${zip_name}.zip)
set(stage ${CMAKE_BINARY_DIR}/zip-stage)
set(dir ${stage}/${zip_name})
add_custom_command(
  OUTPUT ${MIRVANE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
  COMMAND ${CMAKE_STRIP} -o ${dir}/mirvane.exe $<TARGET_FILE:mirvane>
  COMMAND ${CMAKE_STRIP} -o ${dir}/mirvane-pack.exe $<TARGET_FILE:mirvane-pack>
  COMMAND ${CMAKE_COMMAND} -E copy ${MIRVANE_WEBVIEW2_LOADER_DLL} ${dir}/WebView2Loader.dll
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${dir}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${MIRVANE_WEBVIEW2_LICENSE} ${dir}/WebView2-LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${MIRVANE_WEBVIEW2_NOTICE} ${dir}/WebView2-NOTICE.txt
  # Written beside the target and renamed over it, so no partial zip is ever left.
  COMMAND ${CMAKE_COMMAND} -E chdir ${stage} ${CMAKE_COMMAND} -E tar cf ${MIRVANE_ZIP}.part
          --format=zip ${zip_name}
  COMMAND ${CMAKE_COMMAND} -E rename ${MIRVANE_ZIP}.part ${MIRVANE_ZIP}
  DEPENDS mirvane mirvane-pack ${MIRVANE_WEBVIEW2_LOADER_DLL} ${PROJECT_SOURCE_DIR}/LICENSE
          ${MIRVANE_WEBVIEW2_LICENSE} ${MIRVANE_WEBVIEW2_NOTICE}
  COMMENT "Making ${zip_name}.zip"
  VERBATIM)
add_custom_target(mirvane_zip ALL DEPENDS ${MIRVANE_ZIP})
