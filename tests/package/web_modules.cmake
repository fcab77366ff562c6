# The second application's folder laid out in the build folder, as an app author
# has it before packaging: its committed files (the configure copies them) and
# the web app's node_modules, installed by `npm ci` from its package-lock.json.
# npm runs again only when the lock file changed or node_modules is gone.
#
#   cmake -DWEB_APP=<the copy's web app> -DSTAMP=<file> -P web_modules.cmake
set(lock "${WEB_APP}/package-lock.json")
file(SHA256 "${lock}" wanted)
if(EXISTS "${STAMP}" AND IS_DIRECTORY "${WEB_APP}/node_modules")
  file(READ "${STAMP}" installed)
  if(installed STREQUAL wanted)
    return()
  endif()
endif()
find_program(NPM npm)
if(NOT NPM)
  message(FATAL_ERROR "npm is missing: it installs the second application's dependencies from ${lock}")
endif()
file(REMOVE "${STAMP}")
execute_process(COMMAND ${NPM} ci --omit=dev --ignore-scripts --no-audit --no-fund --loglevel=error
                WORKING_DIRECTORY "${WEB_APP}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "npm ci in ${WEB_APP} failed (status ${status})")
endif()
file(WRITE "${STAMP}" "${wanted}")
