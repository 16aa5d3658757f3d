# Start-up time and memory of the program against the same window written directly on GTK 2;
# scripts/bench-startup runs them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_X11 REQUIRED IMPORTED_TARGET x11)

add_executable(bench_bare_window ${CMAKE_CURRENT_LIST_DIR}/bare_window.c)
target_link_libraries(bench_bare_window PRIVATE PkgConfig::GTK2)

add_executable(bench_startup_probe ${CMAKE_CURRENT_LIST_DIR}/startup_probe.c)
target_link_libraries(bench_startup_probe PRIVATE PkgConfig::BENCH_X11)
