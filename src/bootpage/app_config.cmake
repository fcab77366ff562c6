# Writes, at configure time, the C++ sources that hold the application's fixed
# configuration (see app_config.h) and its embedded boot page and window icon,
# from the application file as cmake/application.cmake read it (its values, and
# its text for what only the configuration needs, read with its helpers). CMake
# reconfigures whenever the application file changes.
#
# Of the members the configuration does not hold, the application file may keep
# what it has: `commands`, `permissions` and `capabilities` (the boot page's
# one command, open_log_directory, is always there for the boot page and for
# no other page), `app.withGlobalApi` (the command bridge is always on the boot
# page, and never on the web app's pages), and of each window `create` (the
# shell creates its first window itself), `transparent` (the window is opaque)
# and `dragDropEnabled` (a file dropped on the page goes to the page). They are
# not read.

# A text as the text of a C++ string literal.
function(zeld_cpp_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# A member of the JSON text as the text of a C++ string literal.
function(zeld_json_string out json)
  string(JSON value GET "${json}" ${ARGN})
  zeld_cpp_string(value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# True unless the member is missing or false.
function(zeld_json_bool out json)
  string(JSON value ERROR_VARIABLE missing GET "${json}" ${ARGN})
  if(missing OR NOT value)
    set(${out} false PARENT_SCOPE)
  else()
    set(${out} true PARENT_SCOPE)
  endif()
endfunction()

# The choice `member` of app.webView (a JSON path below it) as the C++ name of
# its value, one of `choices` ("json-text=CppName"); `default` when the file
# leaves it out. Any other value stops the configure.
function(zeld_web_view_choice out json file default)
  cmake_parse_arguments(C "" "" "MEMBER;CHOICES" ${ARGN})
  string(JSON value ERROR_VARIABLE missing GET "${json}" app webView ${C_MEMBER})
  if(missing)
    set(value "${default}")
  endif()
  set(names "")
  foreach(choice ${C_CHOICES})
    string(REPLACE "=" ";" pair "${choice}")
    list(GET pair 0 text)
    list(GET pair 1 name)
    list(APPEND names "\"${text}\"")
    if(value STREQUAL text)
      set(${out} ${name} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  string(REPLACE ";" "." member "app;webView;${C_MEMBER}")
  string(REPLACE ";" ", " names "${names}")
  message(FATAL_ERROR "the application file ${file}: \"${member}\" is \"${value}\"; it must be one of ${names}")
endfunction()

# A true or false member of app.webView; `default` when the file leaves it out.
function(zeld_web_view_flag out json file default member)
  string(JSON type ERROR_VARIABLE missing TYPE "${json}" app webView ${member})
  if(missing)
    set(${out} ${default} PARENT_SCOPE)
  elseif(type STREQUAL "BOOLEAN")
    string(JSON value GET "${json}" app webView ${member})
    if(value)
      set(${out} true PARENT_SCOPE)
    else()
      set(${out} false PARENT_SCOPE)
    endif()
  else()
    message(FATAL_ERROR "the application file ${file}: \"app.webView.${member}\" must be true or false")
  endif()
endfunction()

# The web view's policy (bootpage::WebViewPolicy), with zeld's defaults for what
# the file leaves out: downloads ask where to save; notifications and reading the
# clipboard ask; geolocation, camera, microphone and every other kind are denied;
# no DevTools and no browser extras. Unknown members stop the configure, so that a
# misspelt kind never falls back to a default unnoticed.
function(zeld_web_view_policy json file)
  set(ZELD_WEB_VIEW_PERMISSION_KINDS notifications clipboard geolocation camera microphone other)
  set(ZELD_WEB_VIEW_PERMISSION_DEFAULTS ask ask deny deny deny deny)
  set(known downloads permissions devTools browserExtras)
  string(JSON type ERROR_VARIABLE missing TYPE "${json}" app webView)
  if(NOT missing)
    if(NOT type STREQUAL "OBJECT")
      message(FATAL_ERROR "the application file ${file}: \"app.webView\" must be an object")
    endif()
    zeld_json_indices(members "${json}" app webView)
    foreach(i IN LISTS members)
      string(JSON member MEMBER "${json}" app webView ${i})
      if(NOT member IN_LIST known)
        string(REPLACE ";" ", " known_text "${known}")
        message(FATAL_ERROR "the application file ${file}: \"app.webView\" has no member \"${member}\" "
                            "(it has ${known_text})")
      endif()
    endforeach()
    zeld_json_indices(kinds "${json}" app webView permissions)
    foreach(i IN LISTS kinds)
      string(JSON kind MEMBER "${json}" app webView permissions ${i})
      if(NOT kind IN_LIST ZELD_WEB_VIEW_PERMISSION_KINDS)
        string(REPLACE ";" ", " kinds_text "${ZELD_WEB_VIEW_PERMISSION_KINDS}")
        message(FATAL_ERROR "the application file ${file}: \"app.webView.permissions\" has no kind "
                            "\"${kind}\" (it has ${kinds_text})")
      endif()
    endforeach()
  endif()
  zeld_web_view_choice(downloads "${json}" "${file}" ask MEMBER downloads
                       CHOICES ask=Ask downloadsFolder=DownloadsFolder)
  set(ZELD_CONFIG_DOWNLOADS ${downloads} PARENT_SCOPE)
  foreach(kind default IN ZIP_LISTS ZELD_WEB_VIEW_PERMISSION_KINDS ZELD_WEB_VIEW_PERMISSION_DEFAULTS)
    zeld_web_view_choice(policy "${json}" "${file}" ${default} MEMBER permissions ${kind}
                         CHOICES allow=Allow deny=Deny ask=Ask)
    string(TOUPPER ${kind} upper)
    set(ZELD_CONFIG_PERMISSION_${upper} ${policy} PARENT_SCOPE)
  endforeach()
  zeld_web_view_flag(dev_tools "${json}" "${file}" false devTools)
  zeld_web_view_flag(browser_extras "${json}" "${file}" false browserExtras)
  set(ZELD_CONFIG_DEV_TOOLS ${dev_tools} PARENT_SCOPE)
  set(ZELD_CONFIG_BROWSER_EXTRAS ${browser_extras} PARENT_SCOPE)
endfunction()

function(zeld_generate_app_config prefix output)
  set(json "${${prefix}_JSON}")
  foreach(field PRODUCT_NAME VERSION IDENTIFIER DESCRIPTION DATA_HOME LEGACY_IMPORT CSP)
    zeld_cpp_string(ZELD_CONFIG_${field} "${${prefix}_${field}}")
  endforeach()
  zeld_web_view_policy("${json}" "${${prefix}_FILE}")

  set(ZELD_CONFIG_WINDOWS "")
  zeld_json_indices(windows "${json}" app windows)
  foreach(i IN LISTS windows)
    set(w app windows ${i})
    zeld_json_string(label "${json}" ${w} label)
    zeld_json_string(url "${json}" ${w} url)
    zeld_json_string(title "${json}" ${w} title)
    foreach(number width height minWidth minHeight)
      string(JSON ${number} GET "${json}" ${w} ${number})
    endforeach()
    set(flags "")
    foreach(flag center resizable maximizable minimizable closable visible decorations focus fullscreen maximized
            alwaysOnTop alwaysOnBottom skipTaskbar)
      zeld_json_bool(value "${json}" ${w} ${flag})
      string(APPEND flags "${value}, ")
    endforeach()
    # Field order of WindowEntry: label, url, title, sizes, then the flags.
    string(APPEND ZELD_CONFIG_WINDOWS
      "    {\"${label}\", \"${url}\", \"${title}\", ${width}, ${height}, ${minWidth}, ${minHeight}, ${flags}},\n")
  endforeach()

  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/app_config.cpp.in "${output}" @ONLY)
endfunction()

# Text as it may stand in HTML content.
function(zeld_html_text out value)
  string(REPLACE "&" "&amp;" value "${value}")
  string(REPLACE "<" "&lt;" value "${value}")
  string(REPLACE ">" "&gt;" value "${value}")
  string(REPLACE "\"" "&quot;" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# `target`: an object library with the generated sources of the application read
# into `prefix` (cmake/application.cmake): its fixed configuration and its boot
# page (the front-end folder's index.html, with the product name as its brand, and
# styles.css) and window icon. Every program links the one of its application;
# the libraries leave these symbols to it.
function(zeld_add_application_identity target prefix)
  get_property(embed_tool GLOBAL PROPERTY ZELD_EMBED_TOOL)
  get_property(storage_option GLOBAL PROPERTY ZELD_EMBED_STORAGE_OPTION)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target})
  zeld_generate_app_config(${prefix} ${generated}/app_config.cpp)

  set(csp "${${prefix}_CSP}")
  set(frontend ${${prefix}_FRONTEND_DIR})
  zeld_html_text(ZELD_BOOT_PAGE_BRAND "${${prefix}_PRODUCT_NAME}")
  # The boot page as it is embedded, in the build tree (the tests compare with it).
  set(page ${generated}/frontend)
  configure_file(${frontend}/index.html ${page}/index.html @ONLY)
  configure_file(${frontend}/styles.css ${page}/styles.css COPYONLY)
  set(window_icon ${${prefix}_WINDOW_ICON})
  add_custom_command(
    OUTPUT ${generated}/embedded_assets.cpp
    COMMAND ${embed_tool} ${storage_option} ${generated}/embedded_assets.cpp "${csp}" ${window_icon}
            /index.html=${page}/index.html /styles.css=${page}/styles.css
    DEPENDS ${embed_tool} ${page}/index.html ${page}/styles.css ${window_icon} ${${prefix}_FILE}
    COMMENT "Embedding the boot page and the window icon of ${${prefix}_NAME}"
    VERBATIM)
  add_library(${target} OBJECT ${generated}/app_config.cpp ${generated}/embedded_assets.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  set_property(TARGET ${target} PROPERTY ZELD_BOOT_PAGE_DIR ${page})
endfunction()
