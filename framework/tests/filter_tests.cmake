# Base filter and pin tests, driven through a test server DLL whose filter
# has scriptable test streams. The tests themselves link none of the
# framework, so a framework fault cannot hide in the test doubles.
include(${CMAKE_CURRENT_LIST_DIR}/support/test_module.cmake)
qbx_add_test_module(filter_test_module
  ${CMAKE_CURRENT_LIST_DIR}/filter_test_module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filter_test_module.def)

qbx_add_test(filter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/filter_test.cpp
  LIBS strmiids uuid ole32 oleaut32 advapi32)
add_dependencies(filter_test filter_test_module)

qbx_add_test(pin_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pin_test.cpp
  LIBS strmiids uuid ole32 oleaut32 advapi32)
add_dependencies(pin_test filter_test_module)
