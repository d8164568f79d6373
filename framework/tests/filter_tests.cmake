# Base filter and pin tests, driven through a test server DLL whose filter
# has scriptable test streams. The tests themselves link none of the
# framework, so a framework fault cannot hide in the test doubles.
add_library(filter_test_module SHARED
  ${CMAKE_CURRENT_LIST_DIR}/filter_test_module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filter_test_module.def)
target_link_libraries(filter_test_module PRIVATE qbxframework)
set_target_properties(filter_test_module PROPERTIES PREFIX "")

qbx_add_test(filter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/filter_test.cpp
  LIBS strmiids uuid ole32 oleaut32 advapi32)
add_dependencies(filter_test filter_test_module)

qbx_add_test(pin_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pin_test.cpp
  LIBS strmiids uuid ole32 oleaut32 advapi32)
add_dependencies(pin_test filter_test_module)
