# Worker thread and push stream tests.
qbx_add_test(stream_worker_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_worker_test.cpp
  LIBS qbxframework)

# A server with one source filter whose push stream follows a script. The
# test executables load it like a COM client and link none of the framework,
# so their downstream peers cannot share a fault with it.
include(${CMAKE_CURRENT_LIST_DIR}/support/test_module.cmake)
qbx_add_test_module(stream_test_module
  ${CMAKE_CURRENT_LIST_DIR}/stream_test_module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_test_module.def)

qbx_add_test(stream_push_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_push_test.cpp
  LIBS strmiids uuid ole32)
add_dependencies(stream_push_test stream_test_module)

qbx_add_test(stream_graph_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_graph_test.cpp
  LIBS qbx_graph_test_support)
add_dependencies(stream_graph_test stream_test_module)
