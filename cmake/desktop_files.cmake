# The desktop entry and the icons of an install. The entry is named after the
# application identifier, so that a desktop matches the window to it, and starts
# `program`, the path of the installed zeld (it may refer to
# ${CMAKE_INSTALL_PREFIX}, which is read when the install runs; the entry quotes it
# where it has to, see desktop_exec.cmake); the
# icons go where every desktop looks for them, under the same name. Further
# arguments (COMPONENT ..., EXCLUDE_FROM_ALL) go to every install rule.
set(ZELD_APP_ID com.pellumb.zeld)
# The hicolor icons: icons/<size>.png for each size, and icons/icon.svg.
set(ZELD_ICON_DIR ${PROJECT_SOURCE_DIR}/icons)
set(ZELD_ICON_SIZES 32x32 128x128)

function(zeld_install_desktop_files program)
  install(CODE "
    include(\"${PROJECT_SOURCE_DIR}/cmake/desktop_exec.cmake\")
    zeld_desktop_exec(ZELD_INSTALLED_EXEC \"${program}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/config/${ZELD_APP_ID}.desktop.in\"
                   \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/${ZELD_APP_ID}.desktop\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/${ZELD_APP_ID}.desktop\")
  " ${ARGN})
  foreach(size ${ZELD_ICON_SIZES})
    install(FILES ${ZELD_ICON_DIR}/${size}.png DESTINATION share/icons/hicolor/${size}/apps
            RENAME ${ZELD_APP_ID}.png ${ARGN})
  endforeach()
  install(FILES ${ZELD_ICON_DIR}/icon.svg DESTINATION share/icons/hicolor/scalable/apps
          RENAME ${ZELD_APP_ID}.svg ${ARGN})
endfunction()

# The same icons laid out in `folder` of the build tree, as an install lays them
# out under share/icons: a program run from the build tree names its tray icon
# from there as an installed one does.
function(zeld_stage_icons folder)
  foreach(size ${ZELD_ICON_SIZES})
    configure_file(${ZELD_ICON_DIR}/${size}.png ${folder}/hicolor/${size}/apps/${ZELD_APP_ID}.png COPYONLY)
  endforeach()
  configure_file(${ZELD_ICON_DIR}/icon.svg ${folder}/hicolor/scalable/apps/${ZELD_APP_ID}.svg COPYONLY)
endfunction()
