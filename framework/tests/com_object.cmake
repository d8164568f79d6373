# COM object base, class factory and module entry points, exercised through a
# test server DLL loaded the way a COM client loads one.
add_library(com_test_module SHARED
  ${CMAKE_CURRENT_LIST_DIR}/com_test_module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/com_test_module.def)
target_link_libraries(com_test_module PRIVATE qbxframework)
set_target_properties(com_test_module PROPERTIES PREFIX "")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The .def names the stdcall entry points without their @n decoration.
  target_link_options(com_test_module PRIVATE -Wl,--enable-stdcall-fixup)
endif()

qbx_add_test(com_object_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_object_test.cpp
  LIBS qbxframework)
add_dependencies(com_object_test com_test_module)
