# vestrel_test(NAME name [THREADED] SOURCES ... LIBS ...): one GoogleTest
# executable whose tests ctest runs one by one.
#
# THREADED marks the tests of code that runs threads of its own. The target
# threaded_tests builds them, and ctest gives them the label "threaded". With
# VESTREL_TSAN only these tests are added: the others stay defined as targets
# (for the properties set beside them) but are neither built nor run.
function(vestrel_test)
  cmake_parse_arguments(T "THREADED" "NAME" "SOURCES;LIBS" ${ARGN})
  set(left_out FALSE)
  if(VESTREL_TSAN AND NOT T_THREADED)
    set(left_out TRUE)
    add_executable(${T_NAME} EXCLUDE_FROM_ALL ${T_SOURCES})
  else()
    add_executable(${T_NAME} ${T_SOURCES})
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(left_out)
    return()
  endif()
  set(properties ENVIRONMENT "VESTREL_TEST_OUT=${CMAKE_BINARY_DIR}/test-output")
  if(T_THREADED)
    add_dependencies(threaded_tests ${T_NAME})
    list(APPEND properties LABELS threaded)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
