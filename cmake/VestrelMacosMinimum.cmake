# The oldest macOS a build runs on. Homebrew supports macOS 14 and later and
# builds its libraries for the macOS they are installed on, so a program
# linked against them runs from the build machine's major version on: that
# version, never below 14. A deployment target asked for counts where it is
# higher; a lower one is raised.
#
#   vestrel_macos_minimum(OUT HOST_VERSION GIVEN_TARGET)
# HOST_VERSION: what `sw_vers -productVersion` says ("15.3.1"; empty when
# unknown); GIVEN_TARGET: the deployment target asked for (may be empty).
# Sets OUT to the minimum ("15.0").
include_guard(GLOBAL)

set(VESTREL_MACOS_SUPPORTED "14.0")

function(vestrel_macos_minimum out host_version given_target)
  set(minimum "${VESTREL_MACOS_SUPPORTED}")
  if(host_version MATCHES "^([0-9]+)(\\.|$)")
    if(CMAKE_MATCH_1 VERSION_GREATER minimum)
      set(minimum "${CMAKE_MATCH_1}.0")
    endif()
  endif()
  if(given_target VERSION_GREATER minimum)
    set(minimum "${given_target}")
  endif()
  set(${out} "${minimum}" PARENT_SCOPE)
endfunction()
