# The Windows-only cases of the data home: its folder, state file and lock.
zeld_add_gtest(paths_win_tests SOURCES data_lock_win_test.cpp paths_win_test.cpp LIBS zeld_paths)
