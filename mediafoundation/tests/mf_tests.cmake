# The Media Foundation source and the property handler of QbxSrc.ax under the
# platform's Media Foundation and shell, with the module registered through
# regsvr32. They register and unregister the module: never at the same time
# as the other tests that do.
set(QBX_MF_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(qbx_mf_test_support STATIC ${QBX_MF_TEST_DIR}/mf_test_support.cpp)
target_link_libraries(qbx_mf_test_support PUBLIC qbx_filter_test_support mfplat mf mfreadwrite mfuuid uuid ole32
                                                 shlwapi ${QBX_GTEST_LIBS})

qbx_add_test(qbx_mf_source_test NO_MAIN
  SOURCES ${QBX_MF_TEST_DIR}/mf_source_test.cpp
          ${QBX_MF_TEST_DIR}/mf_protocol_test.cpp
  LIBS qbx_mf_test_support
  RESOURCE_LOCK qbx_filter_registry)
add_dependencies(qbx_mf_source_test QbxSrc qbx qbxmfread)

# Plays into the sound device of the test run (scripts/sound-session) in real
# time, for a second and a half.
qbx_add_test(qbx_mf_session_test NO_MAIN
  SOURCES ${QBX_MF_TEST_DIR}/mf_session_test.cpp
  LIBS qbx_mf_test_support
  RESOURCE_LOCK qbx_filter_registry qbx_sound_device)
add_dependencies(qbx_mf_session_test QbxSrc qbx)

qbx_add_test(qbx_property_handler_test NO_MAIN
  SOURCES ${QBX_MF_TEST_DIR}/property_handler_test.cpp
  LIBS qbx_mf_test_support
  RESOURCE_LOCK qbx_filter_registry)
add_dependencies(qbx_property_handler_test QbxSrc)

qbx_add_test(qbx_mf_registration_test NO_MAIN
  SOURCES ${QBX_MF_TEST_DIR}/mf_registration_test.cpp
  LIBS qbx_mf_test_support advapi32
  RESOURCE_LOCK qbx_filter_registry)
add_dependencies(qbx_mf_registration_test QbxSrc)
