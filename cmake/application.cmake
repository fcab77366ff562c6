# The application a build ships: one folder holding its application file
# (zeld.conf.json), its icon and its web application. Everything that names the
# program follows that file: the program's and the packages' name, the identifier
# (single instance, desktop entry, Wayland application id, tray), the data-home
# folder, the boot page's brand, the window, the icons and the packages' texts.
#
# zeld_read_application(<prefix> <folder>) reads <folder>/zeld.conf.json and sets,
# in the caller's scope (paths absolute, relative ones in the file taken from the
# folder):
#   <prefix>_FILE            the application file
#   <prefix>_JSON            its text, for the configuration's generator
#                            (src/bootpage/app_config.cmake), which reads it with
#                            the helpers here
#   <prefix>_PRODUCT_NAME    productName: the name people see
#   <prefix>_NAME            mainBinaryName, else productName: the program, the
#                            packages and the install folders (a Debian package name)
#   <prefix>_VERSION         version, MAJOR.MINOR.PATCH
#   <prefix>_IDENTIFIER      identifier, a reverse domain name
#   <prefix>_DESCRIPTION     description
#   <prefix>_DATA_HOME       dataHome: the data-home folder under the user's home
#   <prefix>_LEGACY_IMPORT   legacyImport: the folder of an older product, in the
#                            user's roaming application data, whose data the first
#                            start imports (empty, the default: no import)
#   <prefix>_FRONTEND_DIR    build.frontendDist: the boot page's folder (zeld's own,
#                            frontend/, when the file names none)
#   <prefix>_WEB_APP_DIR     build.webApp: the web application (lib/bin.js, node_modules/)
#   <prefix>_WEB_APP_IGNORE  build.webAppIgnore: the patterns of what of it does not
#                            ship (cmake/web_app_files.cmake)
#   <prefix>_TITLE           the first window's title
#   <prefix>_CSP             app.security.csp: the boot page's content security policy
#   <prefix>_SUMMARY, <prefix>_LONG_DESCRIPTION, <prefix>_MAINTAINER,
#   <prefix>_CATEGORIES, <prefix>_KEYWORDS, <prefix>_GENERIC_NAME: the packages'
#                            and the desktop entry's texts (bundle.*)
#   <prefix>_ICON_PNGS       "<size>=<file>" for each hicolor PNG (given or made)
#   <prefix>_ICON_SVG        the scalable icon, if the file names one
#   <prefix>_ICON_ICO        the Windows icon group (given or made)
#   <prefix>_WINDOW_ICON     the default window icon (given or made)

# Run as a script, it prints the program's name of the application folder
# ZELD_APP_DIR (the build scripts name their build folders after it):
#   cmake -DZELD_APP_DIR=<folder> -P cmake/application.cmake

# Writes `text` to `file` unless it holds it already (its time stamp stays then).
function(zeld_write_if_changed file text)
  set(written "")
  if(EXISTS "${file}")
    file(READ "${file}" written)
  endif()
  if(NOT written STREQUAL text)
    file(WRITE "${file}" "${text}")
  endif()
endfunction()

# A member of the application file, or `default` when the file has none.
function(zeld_application_member out json default)
  string(JSON value ERROR_VARIABLE missing GET "${json}" ${ARGN})
  if(missing)
    set(value "${default}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The indices of the JSON array or object at the path after `json` ("0;1;..."):
# empty when it is empty or missing. Every loop over the application file's lists
# and members goes through it.
function(zeld_json_indices out json)
  string(JSON count ERROR_VARIABLE missing LENGTH "${json}" ${ARGN})
  set(indices "")
  if(NOT missing AND count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      list(APPEND indices ${i})
    endforeach()
  endif()
  set(${out} "${indices}" PARENT_SCOPE)
endfunction()

# A member the application file must have.
function(zeld_application_required out json file)
  string(JSON value ERROR_VARIABLE missing GET "${json}" ${ARGN})
  if(missing OR value STREQUAL "")
    string(REPLACE ";" "." member "${ARGN}")
    message(FATAL_ERROR "the application file ${file} needs \"${member}\"")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The width and height of a PNG file, from its header chunk.
function(zeld_png_size file out_width out_height)
  file(READ "${file}" header LIMIT 24 HEX)
  if(NOT header MATCHES "^89504e470d0a1a0a........49484452(........)(........)$")
    message(FATAL_ERROR "not a PNG file: ${file}")
  endif()
  math(EXPR width "0x${CMAKE_MATCH_1}")
  math(EXPR height "0x${CMAKE_MATCH_2}")
  set(${out_width} ${width} PARENT_SCOPE)
  set(${out_height} ${height} PARENT_SCOPE)
endfunction()

# Runs ImageMagick's convert (Debian: imagemagick) with the options after
# `format` (an output format prefix such as "PNG32:", or "") once `output` is older
# than the source icon.
function(zeld_convert_icon source output format)
  if(EXISTS "${output}" AND NOT "${source}" IS_NEWER_THAN "${output}")
    return()
  endif()
  find_program(ZELD_CONVERT convert)
  if(NOT ZELD_CONVERT)
    message(FATAL_ERROR "making the application's icons needs ImageMagick's convert (Debian: imagemagick)")
  endif()
  get_filename_component(dir "${output}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  execute_process(COMMAND ${ZELD_CONVERT} "${source}" ${ARGN} "${format}${output}" RESULT_VARIABLE status
                  ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "convert could not make ${output} from ${source}: ${error}")
  endif()
endfunction()

# The icons of the application: the PNG, SVG and ICO files bundle.icon names, and
# from the largest square PNG (256 pixels or more) the hicolor sizes 32 and 128,
# the .ico and the window icon that the file does not name.
function(zeld_application_icons prefix json folder generated)
  zeld_json_indices(icons "${json}" bundle icon)
  if(icons STREQUAL "")
    message(FATAL_ERROR "the application file ${${prefix}_FILE} needs \"bundle.icon\": at least one square PNG")
  endif()
  set(pngs "")
  set(svg "")
  set(ico "")
  set(largest 0)
  foreach(i IN LISTS icons)
    string(JSON name GET "${json}" bundle icon ${i})
    get_filename_component(path "${name}" ABSOLUTE BASE_DIR "${folder}")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "the application's icon ${path} does not exist")
    endif()
    string(TOLOWER "${path}" lower)
    if(lower MATCHES "\\.png$")
      zeld_png_size("${path}" width height)
      if(NOT width EQUAL height)
        message(FATAL_ERROR "the application's icon ${path} is not square (${width}x${height})")
      endif()
      list(APPEND pngs "${width}=${path}")
      set(have_${width} "${path}")
      if(width GREATER largest)
        set(largest ${width})
        set(source "${path}")
      endif()
    elseif(lower MATCHES "\\.svg$")
      set(svg "${path}")
    elseif(lower MATCHES "\\.ico$")
      set(ico "${path}")
    endif()
  endforeach()
  if(largest EQUAL 0)
    message(FATAL_ERROR "the application file ${${prefix}_FILE} names no PNG icon in \"bundle.icon\"")
  endif()

  set(made "")
  foreach(size 32 128)
    if(NOT have_${size})
      list(APPEND made "${size}")
    endif()
  endforeach()
  if(NOT ico)
    list(APPEND made ico)
  endif()
  if(made AND largest LESS 256)
    message(FATAL_ERROR "the application's icons (${made}) are made from its largest PNG, ${source}, "
                        "which must be 256 pixels or more (it has ${largest})")
  endif()
  foreach(size 32 128)
    if(NOT have_${size})
      set(have_${size} "${generated}/${size}x${size}.png")
      zeld_convert_icon("${source}" "${have_${size}}" PNG32: -resize ${size}x${size} -strip)
      list(APPEND pngs "${size}=${have_${size}}")
    endif()
  endforeach()
  if(NOT ico)
    # As icons/make-icons.sh makes zeld's own: 16 to 256 pixels, the largest as PNG.
    set(ico "${generated}/icon.ico")
    zeld_convert_icon("${source}" "${ico}" "" -strip -define icon:auto-resize=256,64,48,32,24,16)
  endif()
  zeld_application_member(window_icon "${json}" "" bundle windowIcon)
  if(window_icon)
    get_filename_component(window_icon "${window_icon}" ABSOLUTE BASE_DIR "${folder}")
  else()
    set(window_icon "${have_32}")
  endif()

  set(${prefix}_ICON_PNGS "${pngs}" PARENT_SCOPE)
  set(${prefix}_ICON_SVG "${svg}" PARENT_SCOPE)
  set(${prefix}_ICON_ICO "${ico}" PARENT_SCOPE)
  set(${prefix}_WINDOW_ICON "${window_icon}" PARENT_SCOPE)
endfunction()

# The program's name of the application file `file` (its text `json`):
# mainBinaryName, else productName; the name of its packages and folders too, so
# a Debian package name.
function(zeld_application_name out json file)
  zeld_application_required(product_name "${json}" "${file}" productName)
  zeld_application_member(name "${json}" "${product_name}" mainBinaryName)
  if(NOT name MATCHES "^[a-z0-9][a-z0-9+.-]+$")
    message(FATAL_ERROR "the application's program name \"${name}\" (mainBinaryName, else productName) must be "
                        "lower-case letters, digits, '+', '-' and '.', starting with a letter or digit")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

function(zeld_read_application prefix folder)
  get_filename_component(folder "${folder}" ABSOLUTE)
  set(file "${folder}/zeld.conf.json")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "the application folder ${folder} has no application file zeld.conf.json")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  file(READ "${file}" json)
  set(${prefix}_FILE "${file}")
  set(${prefix}_FILE "${file}" PARENT_SCOPE)

  zeld_application_required(product_name "${json}" "${file}" productName)
  zeld_application_name(name "${json}" "${file}")
  zeld_application_required(version "${json}" "${file}" version)
  if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "the application's version must be MAJOR.MINOR.PATCH: ${version}")
  endif()
  zeld_application_required(identifier "${json}" "${file}" identifier)
  if(NOT identifier MATCHES "^[A-Za-z_][A-Za-z0-9_-]*(\\.[A-Za-z_][A-Za-z0-9_-]*)+$")
    message(FATAL_ERROR "the application's identifier must be a reverse domain name (com.example.app): "
                        "${identifier}")
  endif()
  zeld_application_required(description "${json}" "${file}" description)
  zeld_application_member(data_home "${json}" ".${name}" dataHome)
  if(data_home MATCHES "[/\\\\]" OR data_home STREQUAL "." OR data_home STREQUAL "..")
    message(FATAL_ERROR "the application's dataHome must be one folder name: ${data_home}")
  endif()
  zeld_application_member(legacy_import "${json}" "" legacyImport)
  if(legacy_import MATCHES "[/\\\\]" OR legacy_import STREQUAL "." OR legacy_import STREQUAL "..")
    message(FATAL_ERROR "the application's legacyImport must be one folder name: ${legacy_import}")
  endif()
  # zeld's own boot page unless the application brings one (index.html, styles.css).
  zeld_application_member(frontend "${json}" "${PROJECT_SOURCE_DIR}/frontend" build frontendDist)
  zeld_application_required(web_app "${json}" "${file}" build webApp)
  get_filename_component(frontend "${frontend}" ABSOLUTE BASE_DIR "${folder}")
  get_filename_component(web_app "${web_app}" ABSOLUTE BASE_DIR "${folder}")
  if(NOT EXISTS "${web_app}/lib/bin.js")
    message(FATAL_ERROR "the application's web app ${web_app} has no entry script lib/bin.js")
  endif()
  set(web_app_ignore "")
  string(JSON ignore_type ERROR_VARIABLE missing TYPE "${json}" build webAppIgnore)
  if(NOT missing)
    if(NOT ignore_type STREQUAL "ARRAY")
      message(FATAL_ERROR "the application file ${file} needs \"build.webAppIgnore\" to be a list of patterns")
    endif()
    zeld_json_indices(patterns "${json}" build webAppIgnore)
    foreach(i IN LISTS patterns)
      string(JSON pattern GET "${json}" build webAppIgnore ${i})
      if(pattern MATCHES "[;\\]" OR pattern STREQUAL "")
        message(FATAL_ERROR "the application file ${file}: build.webAppIgnore holds \"${pattern}\": a pattern "
                            "is not empty and holds no ';' or '\\'")
      endif()
      list(APPEND web_app_ignore "${pattern}")
    endforeach()
  endif()
  zeld_application_required(title "${json}" "${file}" app windows 0 title)
  # Required, and kept as it is (also when empty).
  string(JSON csp ERROR_VARIABLE missing GET "${json}" app security csp)
  if(missing)
    message(FATAL_ERROR "the application file ${file} needs \"app.security.csp\"")
  endif()

  zeld_application_member(summary "${json}" "${description}" bundle shortDescription)
  zeld_application_member(long_description "${json}" "${description}" bundle longDescription)
  zeld_application_member(maintainer "${json}" "${name} maintainers <${name}@localhost>" bundle maintainer)
  zeld_application_member(categories "${json}" "Utility;" bundle categories)
  zeld_application_member(generic_name "${json}" "" bundle genericName)
  set(keywords "")
  zeld_json_indices(keyword_indices "${json}" bundle keywords)
  foreach(i IN LISTS keyword_indices)
    string(JSON keyword GET "${json}" bundle keywords ${i})
    string(APPEND keywords "${keyword};")
  endforeach()

  set(${prefix}_JSON "${json}" PARENT_SCOPE)
  foreach(field PRODUCT_NAME NAME VERSION IDENTIFIER DESCRIPTION DATA_HOME LEGACY_IMPORT TITLE CSP SUMMARY LONG_DESCRIPTION MAINTAINER CATEGORIES GENERIC_NAME KEYWORDS)
    string(TOLOWER ${field} variable)
    set(${prefix}_${field} "${${variable}}" PARENT_SCOPE)
  endforeach()
  set(${prefix}_FRONTEND_DIR "${frontend}" PARENT_SCOPE)
  set(${prefix}_WEB_APP_DIR "${web_app}" PARENT_SCOPE)
  set(${prefix}_WEB_APP_IGNORE "${web_app_ignore}" PARENT_SCOPE)

  zeld_application_icons(${prefix} "${json}" "${folder}" "${CMAKE_BINARY_DIR}/applications/${name}/icons")
  foreach(field ICON_PNGS ICON_SVG ICON_ICO WINDOW_ICON)
    set(${prefix}_${field} "${${prefix}_${field}}" PARENT_SCOPE)
  endforeach()
endfunction()

# The web app of the application read into `prefix`, installed as `destination`:
# the whole folder less what does not ship (cmake/web_app_files.cmake), read when
# it is installed. Further arguments (COMPONENT, EXCLUDE_FROM_ALL) go to the
# install rule.
function(zeld_install_web_app prefix destination)
  string(CONCAT code
         "include([==[${PROJECT_SOURCE_DIR}/cmake/web_app_files.cmake]==])\n"
         "zeld_install_web_app_files([==[${${prefix}_WEB_APP_DIR}]==] [==[${${prefix}_WEB_APP_IGNORE}]==]\n"
         "  \"\${CMAKE_INSTALL_PREFIX}/${destination}\")\n")
  install(CODE "${code}" ${ARGN})
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  set(file "${ZELD_APP_DIR}/zeld.conf.json")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "the application folder ${ZELD_APP_DIR} has no application file zeld.conf.json")
  endif()
  file(READ "${file}" json)
  zeld_application_name(name "${json}" "${file}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${name}")
endif()
