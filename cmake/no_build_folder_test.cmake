# Fails when any of PROGRAMS (a ;-list of files) holds the text FOLDER: a
# program built here must not carry the build machine's folders, which would
# show in the records and texts a user sees.
# cmake -DFOLDER=<folder> -DPROGRAMS=<a;b> -P no_build_folder_test.cmake
set(found "")
foreach(program ${PROGRAMS})
  if(NOT EXISTS "${program}")
    message(FATAL_ERROR "no program at ${program}")
  endif()
  file(STRINGS "${program}" named LIMIT_COUNT 3 REGEX "${FOLDER}")
  if(named)
    list(JOIN named "\n    " lines)
    string(APPEND found "\n  ${program}:\n    ${lines}")
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "the build folder ${FOLDER} is named in${found}")
endif()
