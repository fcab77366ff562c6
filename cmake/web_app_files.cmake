# What of a web app ships: the whole folder, less what its own lists and zeld's
# list of what a runtime never reads leave out (packaging/web-app-leave-out.txt).
# In order, the last rule that matches a file deciding:
#
#   1. package.json's "files", when it has them: of the app's own files (those
#      outside node_modules/) only the ones they name ship, as with npm, and always
#      package.json, README*, LICENSE*, LICENCE*, its "main" and the entry
#      lib/bin.js. node_modules/ always ships: it is what the app runs on.
#   2. The [web app] patterns of the list, matched anywhere in the web app
#      (version control, editor and lint settings, the app's top-level tests, ...).
#   3. The [node_modules] patterns of the list, matched inside each package under
#      node_modules/ (its tests, docs, lint configuration, ...).
#   4. The application file's build.webAppIgnore, matched anywhere in the web app;
#      a pattern starting with "!" ships a file again that an earlier rule left out.
#
# Patterns follow .gitignore: `name` (with * and ?) is a file or folder of that
# name at any depth, a pattern holding a slash is a path from the root (the web app
# for 1, 2 and 4, each package's folder for 3), `**/` any folders, a trailing `/`
# a folder only, a leading `!` takes a file back.
#
# Files keep their executable bit (mode 755, else 644). A symbolic link stops the
# install with its name: a package ships files, not links to elsewhere.
#
# Run as a script, it prints the files that ship, one a line:
#   cmake -DWEB_APP=<folder> [-DIGNORE=<patterns>] -P cmake/web_app_files.cmake

# Also read by install scripts and in script mode, which start with no policies set.
cmake_policy(VERSION 3.25)

set(ZELD_WEB_APP_LEAVE_OUT_LIST ${CMAKE_CURRENT_LIST_DIR}/../packaging/web-app-leave-out.txt)
get_filename_component(ZELD_WEB_APP_LEAVE_OUT_LIST ${ZELD_WEB_APP_LEAVE_OUT_LIST} ABSOLUTE)

# The regular expression of a glob within one path: * and ? stop at a slash, **
# does not.
function(zeld_glob_regex out glob)
  set(regex "")
  string(LENGTH "${glob}" length)
  set(i 0)
  while(i LESS length)
    string(SUBSTRING "${glob}" ${i} 3 ahead)
    string(SUBSTRING "${glob}" ${i} 1 c)
    if(ahead STREQUAL "**/")
      string(APPEND regex "(.*/)?")
      math(EXPR i "${i} + 3")
      continue()
    elseif(ahead MATCHES "^\\*\\*")
      string(APPEND regex ".*")
      math(EXPR i "${i} + 2")
      continue()
    elseif(c STREQUAL "*")
      string(APPEND regex "[^/]*")
    elseif(c STREQUAL "?")
      string(APPEND regex "[^/]")
    elseif(c MATCHES "[].[^$+()|\\\\]")
      string(APPEND regex "\\${c}")
    else()
      string(APPEND regex "${c}")
    endif()
    math(EXPR i "${i} + 1")
  endwhile()
  set(${out} "${regex}" PARENT_SCOPE)
endfunction()

# Appends the rules of `patterns` to the rule list `rules`: each rule "+regex"
# (leaves out) or "-regex" (takes back), the regex matched against "/<path>/" (a
# folder's own files have more after its slash). Neighbouring rules of one kind
# become one alternation, matched at once, as long as it keeps to the nine groups
# a CMake regular expression may have.
function(zeld_web_app_rules rules)
  set(list ${${rules}})
  foreach(pattern IN LISTS ARGN)
    set(kind "+")
    if(pattern MATCHES "^!(.*)")
      set(kind "-")
      set(pattern "${CMAKE_MATCH_1}")
    endif()
    set(end "/")
    if(pattern MATCHES "^(.*)/$")
      set(end "/.")
      set(pattern "${CMAKE_MATCH_1}")
    endif()
    set(start "/")
    if(pattern MATCHES "/")
      set(start "^/")
      string(REGEX REPLACE "^/" "" pattern "${pattern}")
    endif()
    if(pattern STREQUAL "")
      continue()
    endif()
    zeld_glob_regex(body "${pattern}")
    set(regex "${start}${body}${end}")
    list(LENGTH list count)
    if(count GREATER 0)
      list(GET list -1 last)
      string(SUBSTRING "${last}" 0 1 last_kind)
      string(REGEX MATCHALL "[(]" groups "${last}|${regex}")
      list(LENGTH groups groups)
      if(last_kind STREQUAL kind AND groups LESS 10)
        list(POP_BACK list)
        string(SUBSTRING "${last}" 1 -1 last)
        set(regex "${last}|${regex}")
      endif()
    endif()
    list(APPEND list "${kind}${regex}")
  endforeach()
  set(${rules} "${list}" PARENT_SCOPE)
endfunction()

# Whether the rules leave `path` ("/<path>/") out, starting from `default`.
function(zeld_web_app_rules_leave_out out rules path default)
  set(leave ${default})
  foreach(rule IN LISTS ${rules})
    string(SUBSTRING "${rule}" 0 1 kind)
    string(SUBSTRING "${rule}" 1 -1 regex)
    if(path MATCHES "${regex}")
      if(kind STREQUAL "+")
        set(leave TRUE)
      else()
        set(leave FALSE)
      endif()
    endif()
  endforeach()
  set(${out} ${leave} PARENT_SCOPE)
endfunction()

# The [web app] and [node_modules] patterns of the list file `file`.
function(zeld_read_leave_out_list file out_app out_modules)
  file(STRINGS "${file}" lines)
  set(section "")
  set(app "")
  set(modules "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    elseif(line STREQUAL "[web app]")
      set(section app)
    elseif(line STREQUAL "[node_modules]")
      set(section modules)
    elseif(section STREQUAL "")
      message(FATAL_ERROR "${file}: \"${line}\" comes before a [web app] or [node_modules] section")
    else()
      list(APPEND ${section} "${line}")
    endif()
  endforeach()
  set(${out_app} "${app}" PARENT_SCOPE)
  set(${out_modules} "${modules}" PARENT_SCOPE)
endfunction()

# The files and modes of the web app `web_app`: sets `out_files` to the relative
# paths that ship and `out_executables` to those of them that keep mode 755.
# `ignore` is the application file's build.webAppIgnore.
function(zeld_web_app_files web_app ignore out_files out_executables)
  if(NOT IS_DIRECTORY "${web_app}")
    message(FATAL_ERROR "the web app ${web_app} is not a folder")
  endif()
  # Every file but folders, with its kind (f: a file, l: a link, ...) and mode.
  execute_process(COMMAND find . -mindepth 1 -not -type d -printf "%y %m %P\\n"
                  WORKING_DIRECTORY "${web_app}" OUTPUT_VARIABLE listing RESULT_VARIABLE status
                  ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "listing the web app ${web_app} failed: ${error}")
  endif()
  if(listing MATCHES ";")
    message(FATAL_ERROR "the web app ${web_app} has a file whose name holds ';', which cannot ship")
  endif()
  string(REPLACE "\n" ";" listing "${listing}")

  zeld_read_leave_out_list("${ZELD_WEB_APP_LEAVE_OUT_LIST}" app_patterns module_patterns)
  set(app_rules "")
  zeld_web_app_rules(app_rules ${app_patterns})
  set(module_rules "")
  zeld_web_app_rules(module_rules ${module_patterns})
  set(ignore_rules "")
  zeld_web_app_rules(ignore_rules ${ignore})

  # package.json's "files", with what npm always packs.
  set(files_rules "")
  if(EXISTS "${web_app}/package.json")
    file(READ "${web_app}/package.json" package)
    string(JSON files_type ERROR_VARIABLE no_files TYPE "${package}" files)
    if(NOT no_files AND files_type STREQUAL "ARRAY")
      string(JSON main ERROR_VARIABLE no_main GET "${package}" main)
      if(no_main)
        set(main index.js)
      endif()
      string(REGEX REPLACE "^\\./" "" main "${main}")
      string(JSON count LENGTH "${package}" files)
      set(named "")
      if(count GREATER 0)
        math(EXPR last "${count} - 1")
        foreach(i RANGE ${last})
          string(JSON entry GET "${package}" files ${i})
          string(REGEX REPLACE "^\\./" "" entry "${entry}")
          # A name in "files" is a path from the package's folder.
          if(entry MATCHES "^!(.*)")
            list(APPEND named "/${CMAKE_MATCH_1}")
          else()
            list(APPEND named "!/${entry}")
          endif()
        endforeach()
      endif()
      # Every own file is left out first, then what "files" names is taken back.
      zeld_web_app_rules(files_rules "*" ${named} "!/package.json" "!/README*" "!/LICENSE*" "!/LICENCE*"
                         "!/${main}" "!/lib/bin.js" "!/node_modules/")
    endif()
  endif()

  set(files "")
  set(executables "")
  foreach(line IN LISTS listing)
    if(NOT line MATCHES "^(.) ([0-7]+) (.+)$")
      continue()
    endif()
    set(kind "${CMAKE_MATCH_1}")
    set(mode "${CMAKE_MATCH_2}")
    set(path "${CMAKE_MATCH_3}")
    set(rooted "/${path}/")
    zeld_web_app_rules_leave_out(leave files_rules "${rooted}" FALSE)
    zeld_web_app_rules_leave_out(leave app_rules "${rooted}" ${leave})
    # Inside a package: the path from the folder of the innermost package.
    if(rooted MATCHES "^(.*/)?node_modules/(@[^/]+/)?[^/]+(/.+/)$")
      zeld_web_app_rules_leave_out(leave module_rules "${CMAKE_MATCH_3}" ${leave})
    endif()
    zeld_web_app_rules_leave_out(leave ignore_rules "${rooted}" ${leave})
    if(leave)
      continue()
    endif()
    if(NOT kind STREQUAL "f")
      message(FATAL_ERROR "the web app's ${web_app}/${path} is not a plain file (a symbolic link?): a package "
                          "ships files; install its dependencies as copies (npm install --install-links) or "
                          "leave it out with build.webAppIgnore")
    endif()
    list(APPEND files "${path}")
    if(mode MATCHES "[1357]..$|[1357].$|[1357]$")
      list(APPEND executables "${path}")
    endif()
  endforeach()
  list(SORT files)
  set(${out_files} "${files}" PARENT_SCOPE)
  set(${out_executables} "${executables}" PARENT_SCOPE)
endfunction()

# Installs the files of the web app `web_app` that ship into `destination` (at
# install time: DESTDIR applies), 755 or 644 each.
function(zeld_install_web_app_files web_app ignore destination)
  zeld_web_app_files("${web_app}" "${ignore}" files executables)
  if(NOT "lib/bin.js" IN_LIST files)
    message(FATAL_ERROR "the web app ${web_app} ships no entry script lib/bin.js (left out by package.json's "
                        "\"files\" or build.webAppIgnore?)")
  endif()
  set(plain OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(executable ${plain} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
  # One install per folder and mode.
  set(groups "")
  foreach(path IN LISTS files)
    get_filename_component(dir "${path}" DIRECTORY)
    set(kind plain)
    if(path IN_LIST executables)
      set(kind executable)
    endif()
    string(MD5 key "${kind}/${dir}")
    if(NOT DEFINED group_${key})
      list(APPEND groups ${key})
      set(group_dir_${key} "${dir}")
      set(group_kind_${key} ${kind})
    endif()
    list(APPEND group_${key} "${web_app}/${path}")
  endforeach()
  foreach(key IN LISTS groups)
    file(INSTALL ${group_${key}} DESTINATION "${destination}/${group_dir_${key}}"
         FILE_PERMISSIONS ${${group_kind_${key}}}
         DIRECTORY_PERMISSIONS ${executable})
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED WEB_APP)
    message(FATAL_ERROR "usage: cmake -DWEB_APP=<folder> [-DIGNORE=<patterns>] -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  zeld_web_app_files("${WEB_APP}" "${IGNORE}" files executables)
  set(text "")
  foreach(path IN LISTS files)
    set(mode 644)
    if(path IN_LIST executables)
      set(mode 755)
    endif()
    string(APPEND text "${mode} ${path}\n")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${text}")
endif()
