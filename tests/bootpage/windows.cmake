# The embedded boot page as the Windows build stores and serves it.
zeld_add_gtest(bootpage_win_tests SOURCES assets_win_test.cpp LIBS zeld_bootpage)
get_target_property(boot_page_dir zeld_app_identity ZELD_BOOT_PAGE_DIR)
zeld_target_path(boot_page_dir "${boot_page_dir}")
target_compile_definitions(bootpage_win_tests PRIVATE ZELD_BOOT_PAGE_DIR="${boot_page_dir}")
