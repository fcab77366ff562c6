# The Windows tree: `cmake --install` lays out one flat folder, and `cpack` (ZIP)
# packs it as zeld-<version>-windows-x64.zip with that folder inside:
#
#   zeld.exe             the shell (GUI subsystem, statically linked)
#   WebView2Loader.dll   finds the WebView2 runtime (only with the restored SDK)
#   app/lib/bin.js       the example web application (installed by the top level)
#
# Node.js is not shipped: bin/node.exe beside zeld.exe, or node.exe on PATH.
# zeld.exe is the program target `zeld`; the tree is laid out without it while
# the build has none.
if(TARGET zeld)
  install(TARGETS zeld RUNTIME DESTINATION .)
else()
  message(STATUS "Windows tree: the build has no zeld target yet; zeld.exe is left out")
endif()
if(ZELD_WEBVIEW2_LOADER_DLL)
  install(FILES ${ZELD_WEBVIEW2_LOADER_DLL} DESTINATION .)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
