# A whole search through the HTTPS client against a local TLS server, and libcurl alone fetching
# the same address (the only program here that links libcurl directly).
if(NOT TARGET vkf_test_tls)
  # The test server lives with the tests; a benchmark-only build still needs it.
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/bench/support)
endif()
pkg_check_modules(BENCH_CURL REQUIRED IMPORTED_TARGET libcurl)

add_library(vkf_bench_search_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/search_fixture.cpp)
target_include_directories(vkf_bench_search_fixture PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vkf_bench_search_fixture PUBLIC vkf_test_tls vkf_lookup vkf_bench_reply_text PRIVATE vkf_warnings)

add_executable(bench_search ${CMAKE_CURRENT_LIST_DIR}/search_bench.cpp)
target_link_libraries(bench_search PRIVATE vkf_bench_search_fixture vkf_lookup vkf_http benchmark::benchmark_main
                                           vkf_warnings)

add_executable(bench_search_curl ${CMAKE_CURRENT_LIST_DIR}/search_curl_bench.cpp)
target_link_libraries(bench_search_curl PRIVATE vkf_bench_search_fixture vkf_base PkgConfig::BENCH_CURL benchmark::benchmark
                                                vkf_warnings)
