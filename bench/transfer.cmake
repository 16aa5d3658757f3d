# The reply over TLS from a local server: the HTTPS client against libcurl alone (the only code
# here linked to libcurl directly), in process with the server's test CA (bench_transfer), and in
# a private namespace with the system's roots (bench_whole_job, bench_first_search_budget,
# bench_reconnect, bench_api_server, driven by system_roots.py).
if(NOT TARGET vkf_test_tls)
  # The test server lives with the tests; a benchmark-only build still needs it.
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/bench/support)
endif()
pkg_check_modules(BENCH_CURL REQUIRED IMPORTED_TARGET libcurl)

add_library(vkf_bench_search_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/search_fixture.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/bare_fetch.cpp)
target_include_directories(vkf_bench_search_fixture PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vkf_bench_search_fixture PUBLIC vkf_test_tls vkf_lookup vkf_bench_reply_text vkf_base
                                                      PkgConfig::BENCH_CURL PRIVATE vkf_warnings)

add_executable(bench_transfer ${CMAKE_CURRENT_LIST_DIR}/transfer_bench.cpp)
target_link_libraries(bench_transfer PRIVATE vkf_bench_search_fixture vkf_bench_timing vkf_lookup vkf_http
                                             vkf_warnings)

add_executable(bench_reconnect ${CMAKE_CURRENT_LIST_DIR}/reconnect_bench.cpp)
target_link_libraries(bench_reconnect PRIVATE vkf_bench_search_fixture vkf_bench_timing vkf_lookup vkf_http
                                              vkf_warnings)

add_executable(bench_api_server ${CMAKE_CURRENT_LIST_DIR}/api_server.cpp)
target_link_libraries(bench_api_server PRIVATE vkf_bench_search_fixture vkf_bench_timing vkf_warnings)

# The engine alone, as a fresh process: it links what the window's handlers use and no more.
add_executable(bench_whole_job ${CMAKE_CURRENT_LIST_DIR}/whole_job.cpp)
target_link_libraries(bench_whole_job PRIVATE vkf_export vkf_lookup vkf_http vkf_token vkf_bench_timing vkf_warnings)

# The first search step by step in a fresh process (the budget table): the client's own pieces.
add_executable(bench_first_search_budget ${CMAKE_CURRENT_LIST_DIR}/first_search_budget.cpp)
target_link_libraries(bench_first_search_budget PRIVATE vkf_export vkf_lookup vkf_http vkf_token vkf_bench_timing
                                                        vkf_warnings)
