# Saving the list (lines and file) against one write() of the same bytes.
add_executable(bench_export ${CMAKE_CURRENT_LIST_DIR}/export_bench.cpp)
target_link_libraries(bench_export PRIVATE vkf_export vkf_lookup vkf_bench_timing vkf_warnings)
