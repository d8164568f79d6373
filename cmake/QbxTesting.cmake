# Test helpers shared by every module.
#
# qbx_add_test(NAME SOURCES src... [LIBS lib...] [ARGS arg...] [NO_MAIN]
#              [RESOURCE_LOCK lock...])
#   One GoogleTest executable. Each of its test cases is a CTest test of its
#   own, named NAME.Suite.Case, so that a failure or a skip shows by name; the
#   cases are listed by running the executable with --gtest_list_tests when
#   CTest starts (in the Windows builds under Wine, through the cross-compiling
#   emulator, so the list comes from the real binary on the real runtime).
#   A listing that fails fails the test run. ARGS go to every case;
#   RESOURCE_LOCK keeps the cases from running beside each other and beside
#   any other test that holds one of the same locks.
#
# Every test gets the timeout QBX_TEST_TIMEOUT (seconds), set here only.
#
# Tests find the source tree through QBX_SOURCE_DIR (a Z: path under Wine) and
# find the binaries they load beside their own executable.

enable_testing()
include(GoogleTest)

set(QBX_TEST_TIMEOUT 180)
# Listing the cases of one executable; under Wine the first start of a
# prefix takes a while.
set(QBX_TEST_DISCOVERY_TIMEOUT 120)

if(CMAKE_CROSSCOMPILING)
  set(QBX_SOURCE_DIR_FOR_TESTS "Z:${PROJECT_SOURCE_DIR}")
  if(NOT TARGET gtest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
  set(QBX_GTEST_LIBS gtest gmock)
  set(QBX_GTEST_MAIN gtest_main)
else()
  set(QBX_SOURCE_DIR_FOR_TESTS "${PROJECT_SOURCE_DIR}")
  find_package(GTest REQUIRED)
  set(QBX_GTEST_LIBS GTest::gtest GTest::gmock)
  set(QBX_GTEST_MAIN GTest::gtest_main)
endif()

function(qbx_add_test name)
  cmake_parse_arguments(T "NO_MAIN" "" "SOURCES;LIBS;ARGS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${QBX_GTEST_LIBS})
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${QBX_GTEST_MAIN})
  endif()
  target_compile_definitions(${name} PRIVATE QBX_SOURCE_DIR="${QBX_SOURCE_DIR_FOR_TESTS}")
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    EXTRA_ARGS --gtest_brief=1 ${T_ARGS}
    PROPERTIES TIMEOUT ${QBX_TEST_TIMEOUT}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${QBX_TEST_DISCOVERY_TIMEOUT})
  if(T_RESOURCE_LOCK)
    # The locks go on the cases once they are listed, from a file that
    # CTest reads after the listing: a list value does not survive the
    # discovery script's own argument lists.
    set(lock_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_locks.cmake")
    file(WRITE "${lock_file}"
      "set_tests_properties(\${${name}_TESTS} PROPERTIES RESOURCE_LOCK \"${T_RESOURCE_LOCK}\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${lock_file}")
  endif()
endfunction()
