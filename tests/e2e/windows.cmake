# zeld.exe itself under Wine: no WebView2 runtime exists there, so the shell ends
# at start with the cause, on standard error or in a message box. (Its boots on the
# stand-in runtime, shell_standin_win_test.cpp, run in the program beside the
# stand-in: tests/ui/win32/webview2.)
zeld_target_path(windows_node "${ZELD_WINDOWS_NODE}")
zeld_add_gtest(shell_win_tests SOURCES shell_win_test.cpp LIBS zeld_core zeld_bootpage shell32 ole32 uuid
  PROPERTIES TIMEOUT 120 RESOURCE_LOCK wine_desktop)
zeld_target_path(shell_program "$<TARGET_FILE:zeld>")
if(TARGET zeld_webview2)
  set(with_webview2 true)
else()
  set(with_webview2 false)
endif()
target_compile_definitions(shell_win_tests PRIVATE ZELD_SHELL_PROGRAM="${shell_program}"
                                                   ZELD_WITH_WEBVIEW2=${with_webview2}
                                                   ZELD_NODE_EXECUTABLE="${windows_node}")
add_dependencies(shell_win_tests zeld)
