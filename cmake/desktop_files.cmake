# The desktop entry and the icons of an install of the application read into
# `prefix` (application.cmake). The entry is named after the application
# identifier, so that a desktop matches the window to it, and starts `program`,
# the path of the installed program (it may refer to ${CMAKE_INSTALL_PREFIX},
# which is read when the install runs; the entry quotes it where it has to, see
# desktop_exec.cmake); the icons go where every desktop looks for them, under the
# same name. Further arguments (COMPONENT ..., EXCLUDE_FROM_ALL) go to every
# install rule.

# The entry's text with @ZELD_INSTALLED_EXEC@ left for the install, written once
# per application to the build tree; `out` gets its path.
function(zeld_desktop_entry_template prefix out)
  set(id ${${prefix}_IDENTIFIER})
  set(text "[Desktop Entry]\nType=Application\nVersion=1.4\nName=${${prefix}_PRODUCT_NAME}\n")
  if(${prefix}_GENERIC_NAME)
    string(APPEND text "GenericName=${${prefix}_GENERIC_NAME}\n")
  endif()
  string(APPEND text "Comment=${${prefix}_DESCRIPTION}\nExec=@ZELD_INSTALLED_EXEC@\nIcon=${id}\n"
                     "Terminal=false\nStartupNotify=true\nCategories=${${prefix}_CATEGORIES}\n")
  if(${prefix}_KEYWORDS)
    string(APPEND text "Keywords=${${prefix}_KEYWORDS}\n")
  endif()
  # On X11 the window's class is named after the program name the shell gives
  # itself, the product name (ui/gtk/window_system.cpp).
  string(APPEND text "StartupWMClass=${${prefix}_PRODUCT_NAME}\nX-GNOME-SingleWindow=true\n")
  set(template ${CMAKE_BINARY_DIR}/applications/${${prefix}_NAME}/${id}.desktop.in)
  zeld_write_if_changed(${template} "${text}")
  set(${out} ${template} PARENT_SCOPE)
endfunction()

function(zeld_install_desktop_files prefix program)
  set(id ${${prefix}_IDENTIFIER})
  zeld_desktop_entry_template(${prefix} template)
  install(CODE "
    include(\"${PROJECT_SOURCE_DIR}/cmake/desktop_exec.cmake\")
    zeld_desktop_exec(ZELD_INSTALLED_EXEC \"${program}\")
    configure_file(\"${template}\"
                   \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/${id}.desktop\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/${id}.desktop\")
  " ${ARGN})
  foreach(entry ${${prefix}_ICON_PNGS})
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 size)
    list(GET entry 1 png)
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${id}.png ${ARGN})
  endforeach()
  if(${prefix}_ICON_SVG)
    install(FILES ${${prefix}_ICON_SVG} DESTINATION share/icons/hicolor/scalable/apps RENAME ${id}.svg ${ARGN})
  endif()
endfunction()

# The same icons laid out in `folder` of the build tree, as an install lays them
# out under share/icons: a program run from the build tree names its tray icon
# from there as an installed one does.
function(zeld_stage_icons prefix folder)
  set(id ${${prefix}_IDENTIFIER})
  foreach(entry ${${prefix}_ICON_PNGS})
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 size)
    list(GET entry 1 png)
    configure_file(${png} ${folder}/hicolor/${size}x${size}/apps/${id}.png COPYONLY)
  endforeach()
  if(${prefix}_ICON_SVG)
    configure_file(${${prefix}_ICON_SVG} ${folder}/hicolor/scalable/apps/${id}.svg COPYONLY)
  endif()
endfunction()
