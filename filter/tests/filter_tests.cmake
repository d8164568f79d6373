# The filter module in real graphs under the platform's DirectShow runtime,
# and its registration.
set(QBX_FILTER_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(qbx_filter_test_support STATIC
  ${QBX_FILTER_TEST_DIR}/qbx_test_files.cpp
  ${QBX_FILTER_TEST_DIR}/qbx_graph_harness.cpp)
target_link_libraries(qbx_filter_test_support PUBLIC qbx_graph_test_support qbxreader qbxcodec strmiids uuid ole32 oleaut32)
target_link_libraries(qbx_filter_test_support PUBLIC ${QBX_GTEST_LIBS})

# Registration tests unregister the module: never at the same time.
qbx_add_test(qbx_filter_test NO_MAIN RESOURCE_LOCK qbx_filter_registry
  SOURCES ${QBX_FILTER_TEST_DIR}/qbx_graph_test.cpp
          ${QBX_FILTER_TEST_DIR}/qbx_filter_object_test.cpp
          ${QBX_FILTER_TEST_DIR}/qbx_streaming_call_test.cpp
          ${QBX_FILTER_TEST_DIR}/qbx_seek_flush_test.cpp
          ${QBX_FILTER_TEST_DIR}/qbx_positions_test.cpp
          ${QBX_FILTER_TEST_DIR}/qbx_load_test.cpp
          ${QBX_FILTER_TEST_DIR}/qbx_module_fixture.cpp
  LIBS qbx_filter_test_support)
# qbxplay and the decode tool are compared end to end.
add_dependencies(qbx_filter_test QbxSrc qbxplay qbx)

qbx_add_test(qbx_registration_test
  SOURCES ${QBX_FILTER_TEST_DIR}/qbx_registration_test.cpp
  LIBS strmiids uuid ole32 oleaut32 advapi32 winmm
  RESOURCE_LOCK qbx_filter_registry qbx_sound_device)
add_dependencies(qbx_registration_test QbxSrc)

# Real players (the Windows Media Player control, qbxplay --play) on the
# sound device that the test run records. They register the module and play
# in real time: neither beside the registration tests nor beside each other.
qbx_add_test(qbx_player_test NO_MAIN
  SOURCES ${QBX_FILTER_TEST_DIR}/qbx_player_test.cpp
          ${QBX_FILTER_TEST_DIR}/sound_capture.cpp
          ${QBX_FILTER_TEST_DIR}/wmp_control.cpp
          ${QBX_FILTER_TEST_DIR}/qbx_module_fixture.cpp
  LIBS qbx_filter_test_support user32
  RESOURCE_LOCK qbx_filter_registry qbx_sound_device)
add_dependencies(qbx_player_test QbxSrc qbxplay qbx)
