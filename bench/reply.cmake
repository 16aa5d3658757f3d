# Reading a friends.get reply into records, against a bare parse of the same text.
add_executable(bench_reply ${CMAKE_CURRENT_LIST_DIR}/reply_bench.cpp)
target_link_libraries(bench_reply PRIVATE vkf_lookup benchmark::benchmark_main vkf_warnings)
