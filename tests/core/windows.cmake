# The portable table of the boot states, unchanged, on the Windows target.
zeld_add_gtest(core_boot_state_test SOURCES boot_state_test.cpp LIBS zeld_core)
