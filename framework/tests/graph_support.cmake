# The graph-building helper of the graph tests, the framework's and the
# filter's: a source, the platform's Sample Grabber and Null Renderer.
add_library(qbx_graph_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/grabber_graph.cpp)
target_link_libraries(qbx_graph_test_support PUBLIC strmiids uuid ole32 ${QBX_GTEST_LIBS})
