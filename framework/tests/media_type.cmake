# The media type record and the AM_MEDIA_TYPE functions.
qbx_add_test(media_type_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_type_test.cpp
  LIBS qbxframework)
