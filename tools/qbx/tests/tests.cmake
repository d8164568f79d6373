qbx_add_test(qbx_tool_units_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_units_test.cpp
  LIBS qbxtool)

qbx_add_test(qbx_tool_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_commands_test.cpp
  LIBS qbxtool)

qbx_add_test(qbx_tool_files_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_files_test.cpp
  LIBS qbxtool)

qbx_add_test(qbx_tool_process_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_process_test.cpp
  LIBS qbxtool)
add_dependencies(qbx_tool_process_test qbx)
if(WIN32)
  target_link_libraries(qbx_tool_process_test PRIVATE psapi)
endif()
