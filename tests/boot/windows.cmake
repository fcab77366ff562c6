# The portable table of the web-view hand-off, unchanged, on the Windows target.
zeld_add_gtest(boot_handoff_test SOURCES handoff_test.cpp LIBS zeld_boot)
