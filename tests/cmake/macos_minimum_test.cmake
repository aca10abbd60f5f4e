# The oldest macOS a build declares (cmake/VestrelMacosMinimum.cmake), for
# the build machine's macOS and a deployment target asked for.
#   cmake -DMODULE=…/VestrelMacosMinimum.cmake -P macos_minimum_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${MODULE})

set(failures 0)
# host version | deployment target asked for | minimum
foreach(case IN ITEMS
    "14.6.1||14.0"
    "14||14.0"
    "15.3.1||15.0"
    "26.0||26.0"
    "13.6.7||14.0"
    "11.7||14.0"
    "||14.0"
    "15.3|16.0|16.0"
    "15.3|15.4|15.4"
    "15.3|11.0|15.0"
    "15.3|15.0|15.0"
    "|10.15|14.0")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 host)
  list(GET parts 1 given)
  list(GET parts 2 want)
  vestrel_macos_minimum(got "${host}" "${given}")
  if(NOT got STREQUAL want)
    message("FAIL macOS ${host}, target asked for ${given}: ${got}, want ${want}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} cases failed")
endif()
message("all cases passed")
