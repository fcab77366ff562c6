# Libraries of the Windows build that come from the build machine's Debian
# packages rather than from the MinGW sysroot.

# nlohmann-json is header-only: its headers are copied into the build tree so
# that only they (never the rest of /usr/include) are seen by the cross compiler.
set(ZELD_JSON_HEADERS /usr/include/nlohmann)
if(NOT EXISTS ${ZELD_JSON_HEADERS}/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
set(ZELD_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third-party/include)
file(COPY ${ZELD_JSON_HEADERS} DESTINATION ${ZELD_THIRD_PARTY_INCLUDE})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                              ${ZELD_THIRD_PARTY_INCLUDE})

# GoogleTest is built for the target from Debian's source package.
if(ZELD_BUILD_TESTS)
  set(ZELD_GOOGLETEST_SOURCE /usr/src/googletest)
  if(NOT EXISTS ${ZELD_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "${ZELD_GOOGLETEST_SOURCE} not found: install googletest")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${ZELD_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # The programs enter through wmain (-municode): the test programs get a main
  # of their own that hands GoogleTest the Unicode command line.
  add_library(zeld_gtest_wmain STATIC ${PROJECT_SOURCE_DIR}/tests/support/gtest_wmain.cpp)
  target_link_libraries(zeld_gtest_wmain PUBLIC gtest)
  set(ZELD_GTEST_MAIN zeld_gtest_wmain)
endif()
