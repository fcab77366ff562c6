# The portable table of the web-view policy's answers, unchanged, and the Win32
# backend's programs (win32/, a folder of the Windows target only).
zeld_add_gtest(ui_web_view_policy_test SOURCES web_view_policy_test.cpp LIBS zeld_ui)
add_subdirectory(win32)
