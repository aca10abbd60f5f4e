# vestrel_test(NAME name [THREADED] SOURCES ... LIBS ...): one GoogleTest
# executable whose tests ctest runs one by one.
#
# THREADED marks the tests of code that runs threads of its own. The target
# threaded_tests builds them, and ctest gives them the label "threaded". With
# VESTREL_TSAN only these tests are added to ctest; the others are still built
# with the rest of the tree (target all), so that a build of everything there
# compiles and links every test too, but they are not run.
function(vestrel_test)
  cmake_parse_arguments(T "THREADED" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(VESTREL_TSAN AND NOT T_THREADED)
    return()
  endif()
  set(properties ENVIRONMENT "VESTREL_TEST_OUT=${CMAKE_BINARY_DIR}/test-output")
  if(T_THREADED)
    add_dependencies(threaded_tests ${T_NAME})
    list(APPEND properties LABELS threaded)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
