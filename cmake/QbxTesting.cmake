# Test helpers shared by every module.
#
# qbx_add_test(NAME SOURCES src... [LIBS lib...] [ARGS arg...])
#   One GoogleTest executable, registered with CTest as a single test. In the
#   Windows builds CTest runs it through the Wine wrapper (the cross-compiling
#   emulator), so one process per executable keeps the suite fast.
#
# Tests find the source tree through QBX_SOURCE_DIR (a Z: path under Wine) and
# find the binaries they load beside their own executable.

enable_testing()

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
  cmake_parse_arguments(T "NO_MAIN" "" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${QBX_GTEST_LIBS})
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${QBX_GTEST_MAIN})
  endif()
  target_compile_definitions(${name} PRIVATE QBX_SOURCE_DIR="${QBX_SOURCE_DIR_FOR_TESTS}")
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 ${T_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 180)
endfunction()
