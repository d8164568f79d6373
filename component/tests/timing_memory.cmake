# The timing probe and named shared memory, called through hvcomponent_test.dll
# (the component group builds it). The test executable starts itself again as
# the second process of the shared-memory test.
# The timing report is one file at a fixed place that several cases write
# and look for: they never run at the same time.
qbx_add_test(timing_memory_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/timing_memory_test.cpp
  LIBS kernel32
  NO_MAIN
  RESOURCE_LOCK qbx_timing_report)
target_include_directories(timing_memory_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../include)
add_dependencies(timing_memory_test hvcomponent_test)
