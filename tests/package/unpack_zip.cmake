# Unpacks the Windows zip afresh: cmake -DZIP=<zip> -DDESTINATION=<folder> -P unpack_zip.cmake
if(NOT EXISTS "${ZIP}")
  message(FATAL_ERROR "${ZIP} is missing: make the packages first (cmake --build <dir> --target package)")
endif()
file(REMOVE_RECURSE "${DESTINATION}")
file(ARCHIVE_EXTRACT INPUT "${ZIP}" DESTINATION "${DESTINATION}")
