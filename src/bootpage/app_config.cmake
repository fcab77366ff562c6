# Reads config/zeld.conf.json at configure time and writes the C++ source that
# holds the application's fixed configuration (see app_config.h). CMake reconfigures
# whenever the JSON file changes.

function(zeld_json_string out json)
  string(JSON value GET "${json}" ${ARGN})
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(zeld_json_bool out json)
  string(JSON value ERROR_VARIABLE missing GET "${json}" ${ARGN})
  if(missing OR NOT value)
    set(${out} false PARENT_SCOPE)
  else()
    set(${out} true PARENT_SCOPE)
  endif()
endfunction()

# A C++ list of string literals from a JSON array of strings.
function(zeld_json_string_list out json)
  string(JSON count LENGTH "${json}" ${ARGN})
  set(items "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      zeld_json_string(item "${json}" ${ARGN} ${i})
      string(APPEND items "\"${item}\", ")
    endforeach()
  endif()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

function(zeld_generate_app_config config_file output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${config_file}")
  file(READ "${config_file}" json)

  zeld_json_string(ZELD_CONFIG_PRODUCT_NAME "${json}" productName)
  zeld_json_string(ZELD_CONFIG_VERSION "${json}" version)
  zeld_json_string(ZELD_CONFIG_IDENTIFIER "${json}" identifier)
  zeld_json_string(ZELD_CONFIG_DESCRIPTION "${json}" description)
  zeld_json_string(ZELD_CONFIG_CSP "${json}" app security csp)
  zeld_json_bool(ZELD_CONFIG_GLOBAL_API "${json}" app withGlobalApi)
  zeld_json_string_list(ZELD_CONFIG_BUNDLE_ICONS "${json}" bundle icon)
  zeld_json_string_list(ZELD_CONFIG_COMMANDS "${json}" commands)

  set(ZELD_CONFIG_WINDOWS "")
  string(JSON window_count LENGTH "${json}" app windows)
  if(window_count GREATER 0)
    math(EXPR last "${window_count} - 1")
    foreach(i RANGE ${last})
      set(w app windows ${i})
      zeld_json_string(label "${json}" ${w} label)
      zeld_json_string(url "${json}" ${w} url)
      zeld_json_string(title "${json}" ${w} title)
      foreach(number width height minWidth minHeight)
        string(JSON ${number} GET "${json}" ${w} ${number})
      endforeach()
      zeld_json_bool(create_flag "${json}" ${w} create)
      set(flags "")
      foreach(flag center resizable maximizable minimizable closable visible decorations focus
              fullscreen maximized transparent alwaysOnTop alwaysOnBottom skipTaskbar dragDropEnabled)
        zeld_json_bool(value "${json}" ${w} ${flag})
        string(APPEND flags "${value}, ")
      endforeach()
      # Field order of WindowEntry: label, create, url, title, sizes, then the flags.
      string(APPEND ZELD_CONFIG_WINDOWS
        "    {\"${label}\", ${create_flag}, \"${url}\", \"${title}\", ${width}, ${height}, ${minWidth}, "
        "${minHeight}, ${flags}},\n")
    endforeach()
  endif()

  set(ZELD_CONFIG_PERMISSION_COMMANDS "")
  set(ZELD_CONFIG_PERMISSIONS "")
  string(JSON permission_count LENGTH "${json}" permissions)
  if(permission_count GREATER 0)
    math(EXPR last "${permission_count} - 1")
    foreach(i RANGE ${last})
      zeld_json_string(identifier "${json}" permissions ${i} identifier)
      zeld_json_string_list(commands "${json}" permissions ${i} commands)
      string(APPEND ZELD_CONFIG_PERMISSION_COMMANDS
        "constexpr std::string_view kPermission${i}Commands[] = {${commands}};\n")
      string(APPEND ZELD_CONFIG_PERMISSIONS "{\"${identifier}\", kPermission${i}Commands}, ")
    endforeach()
  endif()

  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/app_config.cpp.in "${output}" @ONLY)
endfunction()

# The default window icon named by the configuration, as an absolute path.
function(zeld_app_config_window_icon config_file out)
  file(READ "${config_file}" json)
  string(JSON icon GET "${json}" bundle windowIcon)
  get_filename_component(root "${config_file}" DIRECTORY)
  get_filename_component(root "${root}/.." ABSOLUTE)
  set(${out} "${root}/${icon}" PARENT_SCOPE)
endfunction()

# The front-end folder named by the configuration, as an absolute path.
function(zeld_app_config_frontend_dir config_file out)
  file(READ "${config_file}" json)
  string(JSON dist GET "${json}" build frontendDist)
  get_filename_component(config_dir "${config_file}" DIRECTORY)
  get_filename_component(dir "${config_dir}/${dist}" ABSOLUTE)
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

function(zeld_app_config_csp config_file out)
  file(READ "${config_file}" json)
  string(JSON csp GET "${json}" app security csp)
  set(${out} "${csp}" PARENT_SCOPE)
endfunction()
