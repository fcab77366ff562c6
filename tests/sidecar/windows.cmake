# Sidecar supervision with the real Node.js for Windows (ZELD_WINDOWS_NODE: the
# node.exe the Windows tree ships, packaging/windows.cmake), and the portable log
# appender's cases. A test reads a child's process parameters itself, through ntdll.
zeld_target_path(windows_node "${ZELD_WINDOWS_NODE}")
zeld_add_gtest(sidecar_win_tests
  SOURCES sidecar_win_test.cpp log_appender_test.cpp
  LIBS zeld_sidecar zeld_http nlohmann_json::nlohmann_json ntdll
  PROPERTIES TIMEOUT 300)
# Windows keeps a job without a helper program: the helper path is empty.
target_compile_definitions(sidecar_win_tests PRIVATE ZELD_NODE_EXECUTABLE="${windows_node}" ZELD_KEEPER_PROGRAM="")
