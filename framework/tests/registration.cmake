# Self-registration against the real registry and filter mapper. The test
# program carries its own class table and so registers itself.
qbx_add_test(registration_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registration_test.cpp
  LIBS qbxframework)
