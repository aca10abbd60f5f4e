# vestrel_test(NAME name [THREADED] SOURCES ... LIBS ...): one GoogleTest
# executable whose tests ctest runs one by one. THREADED marks tests that run
# threads of their own (servers, runtimes).
function(vestrel_test)
  cmake_parse_arguments(T "THREADED" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VESTREL_TEST_OUT=${CMAKE_BINARY_DIR}/test-output")
endfunction()
