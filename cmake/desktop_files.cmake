# The desktop entry and the icons of an install. The entry is named after the
# application identifier, so that a desktop matches the window to it, and starts
# `program`, the path of the installed zeld (it may refer to
# ${CMAKE_INSTALL_PREFIX}, which is read when the install runs; the entry quotes it
# where it has to, see desktop_exec.cmake); the
# icons go where every desktop looks for them, under the same name. Further
# arguments (COMPONENT ..., EXCLUDE_FROM_ALL) go to every install rule.
set(ZELD_APP_ID com.pellumb.zeld)

function(zeld_install_desktop_files program)
  install(CODE "
    include(\"${PROJECT_SOURCE_DIR}/cmake/desktop_exec.cmake\")
    zeld_desktop_exec(ZELD_INSTALLED_EXEC \"${program}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/config/${ZELD_APP_ID}.desktop.in\"
                   \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/${ZELD_APP_ID}.desktop\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/${ZELD_APP_ID}.desktop\")
  " ${ARGN})
  set(icons ${PROJECT_SOURCE_DIR}/icons)
  install(FILES ${icons}/32x32.png DESTINATION share/icons/hicolor/32x32/apps RENAME ${ZELD_APP_ID}.png ${ARGN})
  install(FILES ${icons}/128x128.png DESTINATION share/icons/hicolor/128x128/apps RENAME ${ZELD_APP_ID}.png ${ARGN})
  install(FILES ${icons}/icon.svg DESTINATION share/icons/hicolor/scalable/apps RENAME ${ZELD_APP_ID}.svg ${ARGN})
endfunction()
