# Sanitizer builds: -DZELD_SANITIZE=address,undefined (AddressSanitizer with
# LeakSanitizer, and UndefinedBehaviorSanitizer) or -DZELD_SANITIZE=thread
# (ThreadSanitizer). The flags go to every compile and link step; every program
# of the build also gets settings compiled in (zeld_add_sanitizer_defaults), so
# that a program started with an empty environment, such as zeld-keeper, still
# stops at its first report and writes it to ZELD_SANITIZER_REPORT_DIR.
set(ZELD_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread (empty: none)")
set(ZELD_SANITIZER_REPORT_DIR "${PROJECT_BINARY_DIR}/sanitizer-reports"
    CACHE PATH "Folder for the reports of sanitized programs (one file report.<pid> per process)")

if(NOT ZELD_SANITIZE)
  return()
endif()
if(ZELD_FUZZ)
  message(FATAL_ERROR "ZELD_SANITIZE and ZELD_FUZZ do not combine: the fuzz build has its own sanitizers")
endif()
if(NOT ZELD_SANITIZE MATCHES "^(address,undefined|address|undefined|thread)$")
  message(FATAL_ERROR "ZELD_SANITIZE must be address,undefined, address, undefined or thread")
endif()

add_compile_options(-fsanitize=${ZELD_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
# -Og with line tables only (-g1), after the build type's -O2 -g: an optimised
# build, as the sanitizers' own guides ask for, that compiles in less processor
# time than at -O1 -g1 (timings in docs/measurements.md). Reports keep their
# functions, files and lines; only local variables are left out of the debug
# information.
add_compile_options(-Og -g1)
# No vptr check: JavaScriptCore releases its std::shared_ptr control blocks through
# the libstdc++ template code that zeld also holds, the dynamic linker binds those
# calls to zeld's instrumented copy, and its check, which cannot know
# JavaScriptCore's types, reports "invalid vptr" for each such object (seen at the
# end of a boot, in JSC::VM::~VM). A suppression cannot single these out: the
# reporting frame is zeld's own.
if(ZELD_SANITIZE MATCHES "undefined")
  add_compile_options(-fno-sanitize=vptr)
endif()
add_link_options(-fsanitize=${ZELD_SANITIZE})

file(MAKE_DIRECTORY ${ZELD_SANITIZER_REPORT_DIR})
set(ZELD_SANITIZER_REPORT_PATH "${ZELD_SANITIZER_REPORT_DIR}/report")
set(ZELD_SANITIZER_SUPPRESSIONS_DIR "${PROJECT_SOURCE_DIR}/tests/sanitize")
set(ZELD_SANITIZER_DEFAULTS_SOURCE ${PROJECT_BINARY_DIR}/generated/sanitizer_defaults.cpp)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp.in ${ZELD_SANITIZER_DEFAULTS_SOURCE} @ONLY)

# Adds the compiled-in sanitizer settings to every executable defined in
# `directory` and below it.
function(zeld_add_sanitizer_defaults directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${ZELD_SANITIZER_DEFAULTS_SOURCE})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    zeld_add_sanitizer_defaults(${subdirectory})
  endforeach()
endfunction()
