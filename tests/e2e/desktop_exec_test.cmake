# The Exec value of the desktop entry for install prefixes of every kind:
# cmake -P desktop_exec_test.cmake (run by CTest as desktop_exec_quoting).
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/desktop_exec.cmake)

# Each case: the program, then the Exec value as the entry holds it.
set(cases
  "/usr/bin/zeld" "/usr/bin/zeld"
  "/opt/my apps/zeld" "\"/opt/my apps/zeld\""
  "/opt/100%/zeld" "/opt/100%%/zeld"
  "/opt/it's/zeld" "\"/opt/it's/zeld\""
  "/opt/a\"b/zeld" "\"/opt/a\\\\\"b/zeld\""
  "/opt/$HOME/zeld" "\"/opt/\\\\$HOME/zeld\""
  "/opt/a`b/zeld" "\"/opt/a\\\\`b/zeld\""
  "/opt/a\\b/zeld" "\"/opt/a\\\\\\\\b/zeld\""
  "/opt/tab\there/zeld" "\"/opt/tab\\there/zeld\""
  "/opt/[x]/zeld" "/opt/[x]/zeld")
list(LENGTH cases count)
math(EXPR last "${count} - 1")
foreach(index RANGE 0 ${last} 2)
  math(EXPR expected_index "${index} + 1")
  list(GET cases ${index} program)
  list(GET cases ${expected_index} expected)
  zeld_desktop_exec(value "${program}")
  if(NOT value STREQUAL expected)
    message(SEND_ERROR "${program}: Exec=${value}, expected Exec=${expected}")
  endif()
endforeach()
