# The graph of a history at scale: the history it reads is made by this program; bench/graph_bench.py
# times vkfriends-history graph and common against NetworkX writing the same rows.
add_executable(bench_graph_history ${CMAKE_CURRENT_LIST_DIR}/graph_history.cpp)
target_link_libraries(bench_graph_history PRIVATE vkf_history vkf_warnings)
