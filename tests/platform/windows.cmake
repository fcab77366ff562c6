# The Windows-only cases of the platform services.
zeld_add_gtest(platform_win_tests
  SOURCES console_events_win_test.cpp environment_win_test.cpp file_copy_win_test.cpp listener_owner_win_test.cpp
          pipe_read_win_test.cpp process_launch_win_test.cpp process_win_test.cpp random_win_test.cpp regular_file_win_test.cpp
          single_instance_win_test.cpp socket_win_test.cpp system_error_win_test.cpp url_win_test.cpp
  LIBS zeld_platform)
