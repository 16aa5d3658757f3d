# Peak memory of a 5,000-friend search (reply, document and records), against the reply's size.
add_executable(bench_memory ${CMAKE_CURRENT_LIST_DIR}/memory.cpp)
target_link_libraries(bench_memory PRIVATE vkf_bench_search_fixture vkf_bench_timing vkf_lookup vkf_http
                                           vkf_warnings)
