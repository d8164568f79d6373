qbx_add_test(qbx_file_reader_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qbx_file_reader_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/file_source_test.cpp
  LIBS qbxreader)
