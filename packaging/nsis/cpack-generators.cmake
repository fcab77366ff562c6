# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
  # With the builder's code-signing certificate (scripts/sign-windows.sh): the
  # uninstaller signed before makensis packs it into the installer, and the
  # installer once written.
  set(CPACK_NSIS_ZELD_SIGNING "; Unsigned: no code-signing certificate (ZELD_SIGN_PKCS12).")
  if(NOT "$ENV{ZELD_SIGN_PKCS12}" STREQUAL "")
    set(sign "\"${CPACK_ZELD_SIGN_SCRIPT}\" --name \"${CPACK_NSIS_PACKAGE_NAME}\" \"%1\"")
    set(CPACK_NSIS_ZELD_SIGNING "!uninstfinalize '${sign}' = 0\n!finalize '${sign}' = 0")
  endif()
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
