# Precompiled headers: the standard library headers that most of zeld includes
# are parsed once per build and loaded by every translation unit of the shell's
# libraries; the test code loads one that adds GoogleTest and GoogleMock. At
# C++23 these headers are most of the work of a small file (timings in
# docs/measurements.md).
#
# GCC uses a precompiled header only when the file that uses it is compiled with
# the options and macro definitions it was made with; otherwise it parses the
# headers as usual and says so (-Winvalid-pch, which CMake turns on). So one
# header is made per kind of code, by a target with that code's options
# (zeld_product_pch, zeld_test_pch), and the other targets of that kind reuse it.
# Clang (the fuzz build) refuses such a header outright instead: it gets none.
set(ZELD_PCH_ENABLED OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT ZELD_FUZZ)
  set(ZELD_PCH_ENABLED ON)
endif()

set(ZELD_PRODUCT_PCH_HEADERS
    <algorithm> <array> <atomic> <charconv> <chrono> <cstdint> <expected> <filesystem> <functional>
    <memory> <mutex> <optional> <span> <string> <string_view> <system_error> <thread> <utility> <vector>)
set(ZELD_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <map>
    ${ZELD_PRODUCT_PCH_HEADERS})

if(ZELD_PCH_ENABLED AND NOT WIN32)
  # GLib's flags bring -pthread to most of the shell's files; it defines
  # _REENTRANT, which a precompiled header must agree on, so every file has it.
  add_compile_options(-pthread)
endif()

set(ZELD_PCH_SOURCE ${PROJECT_BINARY_DIR}/generated/precompiled_headers.cpp)
if(ZELD_PCH_ENABLED AND NOT EXISTS ${ZELD_PCH_SOURCE})
  file(WRITE ${ZELD_PCH_SOURCE} "// The translation unit that makes a precompiled header.\n")
endif()

# Makes `donor`, the target that builds the precompiled header of `headers`
# with the build's options and the extra `options` and libraries' usage
# requirements given after them: zeld_add_pch_donor(donor headers [options...]
# [LIBS libraries...]).
function(zeld_add_pch_donor donor headers)
  cmake_parse_arguments(D "" "" "LIBS" ${ARGN})
  if(NOT ZELD_PCH_ENABLED)
    return()
  endif()
  add_library(${donor} OBJECT ${ZELD_PCH_SOURCE})
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${donor} PRIVATE ${headers})
  target_compile_options(${donor} PRIVATE ${D_UNPARSED_ARGUMENTS})
  target_link_libraries(${donor} PRIVATE ${D_LIBS})
endfunction()

# `target` compiles with the precompiled header of `donor` (made with the same options).
# The shell's libraries are position-independent on Linux, where the user
# interface's backend is a module that links them too; their header is made so.
function(zeld_use_pch target donor)
  if(donor STREQUAL "zeld_product_pch" AND NOT WIN32)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  if(ZELD_PCH_ENABLED)
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${donor})
    add_dependencies(${target} ${donor})
  endif()
endfunction()

# The shell's libraries reuse the product header, made here with the build's options.
zeld_add_pch_donor(zeld_product_pch "${ZELD_PRODUCT_PCH_HEADERS}")
if(TARGET zeld_product_pch AND NOT WIN32)
  set_target_properties(zeld_product_pch PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()
