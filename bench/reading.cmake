# Reading a friends.get reply into records, against a bare parse of the same text.
add_library(vkf_bench_reply_text STATIC ${CMAKE_CURRENT_LIST_DIR}/synthetic_reply.cpp)
target_include_directories(vkf_bench_reply_text PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vkf_bench_reply_text PRIVATE vkf_warnings)

add_executable(bench_reading ${CMAKE_CURRENT_LIST_DIR}/reading_bench.cpp)
target_link_libraries(bench_reading PRIVATE vkf_lookup vkf_bench_reply_text vkf_bench_timing vkf_warnings)
