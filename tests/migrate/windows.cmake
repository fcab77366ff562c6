# The migration's copy and rollback on Windows file systems.
zeld_add_gtest(migrate_win_tests SOURCES migration_win_test.cpp LIBS zeld_migrate)
# A legacy home with folder links, made on the build machine: Wine cannot make a
# link itself, but shows one of the build machine's as a reparse point.
set(link_fixture ${CMAKE_CURRENT_BINARY_DIR}/link-fixture)
file(REMOVE_RECURSE ${link_fixture})
file(MAKE_DIRECTORY ${link_fixture}/legacy/sessions ${link_fixture}/outside)
file(WRITE ${link_fixture}/legacy/sessions/a.json "{}")
file(WRITE ${link_fixture}/outside/keep.txt "x")
file(CREATE_LINK . ${link_fixture}/legacy/sessions/loop SYMBOLIC)
file(CREATE_LINK ../../outside ${link_fixture}/legacy/sessions/away SYMBOLIC)
zeld_target_path(link_fixture_path "${link_fixture}")
target_compile_definitions(migrate_win_tests PRIVATE ZELD_LINK_FIXTURE="${link_fixture_path}")
