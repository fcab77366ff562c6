# The value of a desktop entry's Exec key that starts `program` without
# arguments, by freedesktop.org's rules for desktop entries: a path
# with a reserved character (a space, a quote, "$" and the like) is quoted, with
# \ " ` $ escaped inside the quotes; "%" is doubled, as it starts a field code;
# and then the escapes of every string value apply (\\ for a backslash, \n and
# \t for a line feed and a tab). Used by the install rules of desktop_files.cmake,
# when the install prefix is known.
function(zeld_desktop_exec out program)
  set(value "${program}")
  string(REPLACE "%" "%%" value "${value}")
  if(value MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "`" "\\`" value "${value}")
    string(REPLACE "$" "\\$" value "${value}")
    set(value "\"${value}\"")
  endif()
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
