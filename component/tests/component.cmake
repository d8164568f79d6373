# The component library as a client sees it: hvcomponent_test.dll exports the
# library by the names of hvcomponent_test.def, and the tests call it through
# those exports. Small component modules stand in for installed components.
add_library(hvcomponent_test SHARED ${CMAKE_CURRENT_LIST_DIR}/hvcomponent_test.def)
set_target_properties(hvcomponent_test PROPERTIES PREFIX "" LINKER_LANGUAGE CXX)
# The .def lists plain names; on i686 the linker binds each to its
# __stdcall-decorated symbol (HVFoo to HVFoo@12).
target_link_libraries(hvcomponent_test PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,hvcomponent>")
target_link_options(hvcomponent_test PRIVATE -Wl,--enable-stdcall-fixup)

set(HV_TEST_COMPONENTS hvtest_component)
foreach(variant noentry badclass badcreate)
  list(APPEND HV_TEST_COMPONENTS hvtest_component_${variant})
endforeach()
foreach(module ${HV_TEST_COMPONENTS})
  add_library(${module} SHARED ${CMAKE_CURRENT_LIST_DIR}/test_component.cpp)
  set_target_properties(${module} PROPERTIES PREFIX "")
  target_link_libraries(${module} PRIVATE ole32 uuid)
  target_link_options(${module} PRIVATE -Wl,--kill-at)
endforeach()
target_compile_definitions(hvtest_component_noentry PRIVATE TEST_COMPONENT_NO_CLASS_OBJECT)
target_compile_definitions(hvtest_component_badclass PRIVATE TEST_COMPONENT_CLASS_OBJECT_FAILS)
target_compile_definitions(hvtest_component_badcreate PRIVATE TEST_COMPONENT_CREATE_FAILS)

set(HV_TEST_SOURCES hv_test_support.cpp components_test.cpp objects_test.cpp registry_test.cpp ini_test.cpp)
list(TRANSFORM HV_TEST_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
# The cases share the component registry's keys (a case removes the parents
# it finds empty), which the filter module's registration writes too: never
# two at the same time, nor beside a test that registers the module.
qbx_add_test(component_tests SOURCES ${HV_TEST_SOURCES} LIBS ole32 advapi32 shlwapi uuid
             RESOURCE_LOCK qbx_filter_registry)
target_include_directories(component_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../include)
add_dependencies(component_tests hvcomponent_test ${HV_TEST_COMPONENTS})

# A client program compiled against hvcomponent.h links the library through an
# import library of the plain-named exports (decorated on i686) and runs from a
# directory of its own with the DLL beside it.
set(HV_CLIENT_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/lib/libhvcomponent_test_client.a)
add_custom_command(TARGET hvcomponent_test POST_BUILD
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/../make-import-library.sh ${CMAKE_NM} ${CMAKE_DLLTOOL}
          $<TARGET_FILE:hvcomponent> ${CMAKE_CURRENT_LIST_DIR}/hvcomponent_test.def hvcomponent_test.dll
          ${HV_CLIENT_IMPORT_LIBRARY}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin/client
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:hvcomponent_test> ${CMAKE_BINARY_DIR}/bin/client/
  BYPRODUCTS ${HV_CLIENT_IMPORT_LIBRARY})
qbx_add_test(component_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_link_test.cpp
             LIBS ${HV_CLIENT_IMPORT_LIBRARY})
set_target_properties(component_client_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/client)
target_include_directories(component_client_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../include)
add_dependencies(component_client_test hvcomponent_test)
