# What of a web app ships (cmake/web_app_files.cmake), on small web apps made
# here: each case lays out files, installs the web app as the packages do and
# compares what landed, with its mode, with what should.
#
#   cmake -DWORK=<scratch folder> -P web_app_files_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/web_app_files.cmake)

set(failures 0)

# Lays out `app` with `files` ("path" or "path=mode"), installs it with the
# ignore patterns `ignore` and compares the installed "mode path" lines with
# `expected`.
function(check name files ignore expected)
  set(app ${WORK}/${name}/app)
  set(installed ${WORK}/${name}/installed)
  file(REMOVE_RECURSE ${WORK}/${name})
  foreach(entry IN LISTS files)
    set(mode 644)
    if(entry MATCHES "^(.*)=([0-7]+)$")
      set(entry ${CMAKE_MATCH_1})
      set(mode ${CMAKE_MATCH_2})
    endif()
    get_filename_component(dir ${app}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    if(entry MATCHES "package.json$" AND DEFINED package_json)
      file(WRITE ${app}/${entry} "${package_json}")
    else()
      file(WRITE ${app}/${entry} "${entry}\n")
    endif()
    execute_process(COMMAND chmod ${mode} ${app}/${entry} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  zeld_install_web_app_files(${app} "${ignore}" ${installed})
  execute_process(COMMAND find . -type f -printf "%m %P\\n" WORKING_DIRECTORY ${installed} OUTPUT_VARIABLE found)
  string(REPLACE "\n" ";" found "${found}")
  list(REMOVE_ITEM found "")
  list(SORT found)
  list(SORT expected)
  if(NOT found STREQUAL expected)
    string(REPLACE ";" "\n  " found "${found}")
    string(REPLACE ";" "\n  " expected "${expected}")
    message(SEND_ERROR "${name}: installed\n  ${found}\nexpected\n  ${expected}")
  endif()
endfunction()

# The whole folder less development files, tests and what no runtime reads from
# node_modules; the executable bit kept, other modes made plain.
check(whole_folder
  "lib/bin.js=775;lib/test/fixtures.js;views/index.ejs=664;public/app.css;docs/help.md;package.json;package-lock.json;.npmrc;.gitignore;.git/config;.git/objects/ab/cd;.vscode/settings.json;.eslintrc.json;lib/.eslintrc.yml;eslint.config.mjs;test/app.test.js;coverage/lcov.info;node_modules/.package-lock.json;node_modules/.bin/dep;node_modules/dep/index.js;node_modules/dep/cli.js=755;node_modules/dep/README.md;node_modules/dep/LICENSE.md;node_modules/dep/.eslintrc;node_modules/dep/.npmignore;node_modules/dep/.github/FUNDING.yml;node_modules/dep/test/index.js;node_modules/dep/lib/tests/a.js;node_modules/test/index.js;node_modules/@scope/pkg/index.js;node_modules/@scope/pkg/__tests__/a.js;node_modules/dep/node_modules/inner/index.js;node_modules/dep/node_modules/inner/test/a.js;node_modules/dep/node_modules/inner/.nycrc"
  ""
  "755 lib/bin.js;644 lib/test/fixtures.js;644 views/index.ejs;644 public/app.css;644 docs/help.md;644 package.json;644 node_modules/dep/index.js;755 node_modules/dep/cli.js;644 node_modules/dep/LICENSE.md;644 node_modules/test/index.js;644 node_modules/@scope/pkg/index.js;644 node_modules/dep/node_modules/inner/index.js")

# package.json's "files": of the app's own files only those named, with what npm
# always packs; node_modules ships all the same.
set(package_json [[{"name": "a", "main": "server.js", "files": ["lib/", "views/*.html", "!lib/secret.js"]}]])
check(package_files
  "lib/bin.js=755;lib/secret.js;lib/util.js;views/index.html;views/notes.txt;server.js;README.md;LICENSE;drafts/plan.txt;package.json;node_modules/dep/index.js"
  ""
  "755 lib/bin.js;644 lib/util.js;644 views/index.html;644 server.js;644 README.md;644 LICENSE;644 package.json;644 node_modules/dep/index.js")
unset(package_json)

# The application file's build.webAppIgnore: .gitignore patterns, the last match
# deciding, and "!" takes back what an earlier rule left out.
check(ignore_list
  "lib/bin.js=755;lib/data.js;data/seed.sql;public/app.js;public/app.js.map;src/app.ts;node_modules/dep/index.js;node_modules/dep/README.md;node_modules/dep/docs/a.md"
  "*.map;/data/;src/;!node_modules/dep/README.md"
  "755 lib/bin.js;644 lib/data.js;644 public/app.js;644 node_modules/dep/index.js;644 node_modules/dep/README.md")

# A symbolic link that would ship stops the install with its name.
file(REMOVE_RECURSE ${WORK}/link)
file(MAKE_DIRECTORY ${WORK}/link/app/lib ${WORK}/link/elsewhere)
file(WRITE ${WORK}/link/app/lib/bin.js "")
file(CREATE_LINK ${WORK}/link/elsewhere ${WORK}/link/app/node_modules SYMBOLIC)
execute_process(COMMAND ${CMAKE_COMMAND} -DWEB_APP=${WORK}/link/app -P ${CMAKE_CURRENT_LIST_DIR}/../../cmake/web_app_files.cmake
                RESULT_VARIABLE status ERROR_VARIABLE error OUTPUT_QUIET)
string(REGEX REPLACE "[ \n]+" " " error "${error}")
if(status EQUAL 0 OR NOT error MATCHES "node_modules is not a plain file")
  message(SEND_ERROR "link: a link to a folder was not refused: ${error}")
endif()
