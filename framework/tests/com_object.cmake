# COM object base, class factory and module entry points, exercised through a
# test server DLL loaded the way a COM client loads one.
include(${CMAKE_CURRENT_LIST_DIR}/support/test_module.cmake)
qbx_add_test_module(com_test_module
  ${CMAKE_CURRENT_LIST_DIR}/com_test_module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/com_test_module.def)

qbx_add_test(com_object_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_object_test.cpp
  LIBS qbxframework)
add_dependencies(com_object_test com_test_module)
