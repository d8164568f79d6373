# Running a graph to its end, against doubles of the graph's interfaces.
qbx_add_test(qbxplay_runner_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/graph_runner_test.cpp
  LIBS qbxplaylib)

# qbxplay.exe against the registered filter, beside qbx.exe. It registers
# the module, as the filter's own tests do: never at the same time.
qbx_add_test(qbxplay_program_test NO_MAIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qbxplay_program_test.cpp
          ${PROJECT_SOURCE_DIR}/filter/tests/qbx_module_fixture.cpp
  LIBS qbxtool ole32 psapi
  RESOURCE_LOCK qbx_filter_registry)
add_dependencies(qbxplay_program_test QbxSrc qbxplay qbx)
