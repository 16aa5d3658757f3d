# The history at scale: recording nights against writing their files, the reading commands' times;
# the same into PostgreSQL on a cluster started as the tests start theirs.
add_executable(bench_history ${CMAKE_CURRENT_LIST_DIR}/history_bench.cpp
                             ${PROJECT_SOURCE_DIR}/tests/history/postgres_server.cpp)
target_link_libraries(bench_history PRIVATE vkf_history_cli vkf_history vkf_export vkf_bench_timing vkf_warnings)
