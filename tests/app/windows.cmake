# Fatal failures with the crash hook installed, in a host process of their own.
add_executable(crash_host_win crash_host_win.cpp)
target_link_libraries(crash_host_win PRIVATE zeld_app zeld_app_identity)
zeld_add_gtest(crash_win_tests SOURCES crash_hook_win_test.cpp LIBS zeld_platform PROPERTIES TIMEOUT 120)
zeld_target_path(crash_host_program "$<TARGET_FILE:crash_host_win>")
target_compile_definitions(crash_win_tests PRIVATE ZELD_CRASH_HOST="${crash_host_program}")
add_dependencies(crash_win_tests crash_host_win)

# zeld.exe names no folder of the build machine (the message box a user reads shows none).
add_test(NAME program_names_no_build_folder
  COMMAND ${CMAKE_COMMAND} -DFOLDER=${PROJECT_SOURCE_DIR} "-DPROGRAMS=$<TARGET_FILE:zeld>"
          -P ${PROJECT_SOURCE_DIR}/cmake/no_build_folder_test.cmake)
