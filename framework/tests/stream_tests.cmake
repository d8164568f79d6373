# Worker thread and push stream tests.
qbx_add_test(stream_worker_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_worker_test.cpp
  LIBS qbxframework)
