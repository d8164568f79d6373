# Self-registration against the real registry and filter mapper. The test
# program carries its own class table and so registers itself.
# The platform's filter mapper keeps one shared list: registering filters in
# two tests at once can make one of them miss its own entry.
qbx_add_test(registration_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registration_test.cpp
  LIBS qbxframework
  RESOURCE_LOCK qbx_filter_registry)
