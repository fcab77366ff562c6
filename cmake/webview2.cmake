# The Microsoft.Web.WebView2 SDK for the Windows build. The package pinned in
# third_party/webview2/webview2.csproj is restored into the build folder
# (scripts/restore-webview2.sh; build-windows.sh and test-windows.sh do it); the
# target zeld_webview2_sdk then carries its headers and ZELD_WEBVIEW2_LOADER_DLL
# names the x64 loader DLL. A build without a web view is made only when asked
# for: -DZELD_WEBVIEW2=OFF.
option(ZELD_WEBVIEW2 "Build the Windows web view on the WebView2 SDK (OFF: a zeld.exe without a web view)" ON)
file(READ ${PROJECT_SOURCE_DIR}/third_party/webview2/webview2.csproj webview2_project)
if(NOT webview2_project MATCHES "Include=\"Microsoft\\.Web\\.WebView2\" Version=\"([0-9.]+)\"")
  message(FATAL_ERROR "third_party/webview2/webview2.csproj pins no Microsoft.Web.WebView2 version")
endif()
set(ZELD_WEBVIEW2_VERSION ${CMAKE_MATCH_1})
# -DZELD_WEBVIEW2_PACKAGE_DIR=... names a package restored elsewhere.
if(NOT ZELD_WEBVIEW2_PACKAGE_DIR)
  set(ZELD_WEBVIEW2_PACKAGE_DIR ${CMAKE_BINARY_DIR}/webview2/packages/microsoft.web.webview2/${ZELD_WEBVIEW2_VERSION})
endif()
set(webview2_native ${ZELD_WEBVIEW2_PACKAGE_DIR}/build/native)

if(NOT ZELD_WEBVIEW2)
  message(STATUS "WebView2 SDK: left out (ZELD_WEBVIEW2=OFF): zeld.exe has no web view")
  return()
endif()
if(NOT EXISTS ${webview2_native}/include/WebView2.h OR NOT EXISTS ${webview2_native}/x64/WebView2Loader.dll)
  message(FATAL_ERROR "WebView2 SDK ${ZELD_WEBVIEW2_VERSION} not found in ${ZELD_WEBVIEW2_PACKAGE_DIR}: "
                      "restore it with scripts/restore-webview2.sh ${CMAKE_BINARY_DIR}, "
                      "or configure with -DZELD_WEBVIEW2=OFF for a build without a web view")
endif()
message(STATUS "WebView2 SDK ${ZELD_WEBVIEW2_VERSION}: ${ZELD_WEBVIEW2_PACKAGE_DIR}")

# WebView2.h includes "EventToken.h"; MinGW-w64 ships it as eventtoken.h, which a
# case-sensitive build machine does not find under the other name.
set(webview2_compat ${CMAKE_BINARY_DIR}/webview2/compat-include)
# Written only when its content changes: a new time stamp would rebuild the web view.
file(CONFIGURE OUTPUT ${webview2_compat}/EventToken.h CONTENT "#pragma once\n#include <eventtoken.h>\n")

add_library(zeld_webview2_sdk INTERFACE)
target_include_directories(zeld_webview2_sdk SYSTEM INTERFACE ${webview2_compat} ${webview2_native}/include)
target_link_libraries(zeld_webview2_sdk INTERFACE ole32)
set(ZELD_WEBVIEW2_LOADER_DLL ${webview2_native}/x64/WebView2Loader.dll)
