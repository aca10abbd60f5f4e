# What the build takes from outside and where it finds it.
#
# Debian installs every library where CMake and pkg-config look by default.
# On macOS the libraries come from Homebrew: its prefix is searched even when
# CMake runs without Homebrew's PATH, and the keg-only formulae ICU (icu4c),
# OpenSSL (openssl@3) and curl, which Homebrew keeps out of that prefix, are
# found in their own prefixes unless ICU_ROOT, OPENSSL_ROOT_DIR or CURL_ROOT
# name others. (The system's libcurl is too old for the options the HTTP
# client sets, and its TLS library is not the OpenSSL the client configures.)
#
# Defines the targets
#   vestrel::toml++     the toml++ headers (3.3 or later), used header-only
#   vestrel::hidapi     hidapi (hidraw on Linux), with VESTREL_HIDAPI_INCLUDE_DIRS
#   vestrel::mosquitto  libmosquitto
include_guard(GLOBAL)

if(APPLE)
  find_program(VESTREL_BREW brew)
  mark_as_advanced(VESTREL_BREW)
  # `brew --prefix [FORMULA]`: Homebrew's folder, or the formula's when it
  # is installed.
  function(vestrel_brew_prefix out)
    set(${out} "" PARENT_SCOPE)
    if(VESTREL_BREW)
      execute_process(COMMAND ${VESTREL_BREW} --prefix ${ARGN}
                      OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE rc ERROR_QUIET)
      if(rc EQUAL 0 AND IS_DIRECTORY "${prefix}")
        set(${out} "${prefix}" PARENT_SCOPE)
      endif()
    endif()
  endfunction()

  vestrel_brew_prefix(brew_root)
  if(brew_root AND NOT brew_root IN_LIST CMAKE_PREFIX_PATH)
    list(APPEND CMAKE_PREFIX_PATH "${brew_root}")
  endif()
  # Keg-only formulae: point each package's root at its prefix unless the
  # cache or the environment already names one.
  foreach(keg IN ITEMS "ICU_ROOT=icu4c" "OPENSSL_ROOT_DIR=openssl@3" "CURL_ROOT=curl")
    string(REPLACE "=" ";" keg "${keg}")
    list(GET keg 0 root_var)
    list(GET keg 1 formula)
    if(NOT ${root_var} AND NOT DEFINED ENV{${root_var}})
      vestrel_brew_prefix(keg_prefix ${formula})
      if(keg_prefix)
        set(${root_var} "${keg_prefix}")
      endif()
    endif()
  endforeach()
  # libjpeg-turbo, where a Homebrew keeps it keg-only as well.
  vestrel_brew_prefix(jpeg_prefix jpeg-turbo)
  if(jpeg_prefix AND NOT jpeg_prefix IN_LIST CMAKE_PREFIX_PATH)
    list(APPEND CMAKE_PREFIX_PATH "${jpeg_prefix}")
  endif()
endif()

find_package(PkgConfig REQUIRED)

# ---------------------------------------------------------------- toml++
# Only the headers: toml_document.cpp compiles toml++ header-only with its
# own settings, so neither a packaged library nor its definitions are taken.
if(NOT TARGET vestrel::toml++)
  find_package(tomlplusplus 3.3 CONFIG QUIET)
  set(toml_include "")
  if(TARGET tomlplusplus::tomlplusplus)
    get_target_property(toml_include tomlplusplus::tomlplusplus INTERFACE_INCLUDE_DIRECTORIES)
  endif()
  if(NOT toml_include)
    pkg_check_modules(VESTREL_TOMLPP QUIET tomlplusplus>=3.3)
    if(VESTREL_TOMLPP_FOUND)
      pkg_get_variable(toml_include tomlplusplus includedir)
    endif()
  endif()
  if(toml_include)
    find_path(VESTREL_TOMLPP_INCLUDE_DIR toml++/toml.h PATHS ${toml_include} NO_DEFAULT_PATH)
  endif()
  find_path(VESTREL_TOMLPP_INCLUDE_DIR toml++/toml.h)
  if(NOT VESTREL_TOMLPP_INCLUDE_DIR)
    message(FATAL_ERROR "toml++ 3.3 or later not found (Debian: libtomlplusplus-dev, Homebrew: tomlplusplus)")
  endif()
  add_library(vestrel::toml++ INTERFACE IMPORTED GLOBAL)
  set_target_properties(vestrel::toml++ PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${VESTREL_TOMLPP_INCLUDE_DIR}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${VESTREL_TOMLPP_INCLUDE_DIR}")
endif()

# ---------------------------------------------------------------- hidapi
# Linux: hidapi's hidraw back end. macOS: hidapi 0.12 or later, which has
# hid_darwin_set_open_exclusive (the layer opens each device twice, which a
# seizing open would refuse), by pkg-config or by path. Sets
# VESTREL_HIDAPI_INCLUDE_DIRS (hidapi.h's folder; the layer's tests compile
# a stand-in against it) and the target vestrel::hidapi.
if(NOT TARGET vestrel::hidapi)
  add_library(vestrel::hidapi INTERFACE IMPORTED GLOBAL)
  if(APPLE)
    pkg_check_modules(VESTREL_HIDAPI_PC QUIET hidapi>=0.12)
    find_path(VESTREL_HIDAPI_INCLUDE_DIR hidapi_darwin.h HINTS ${VESTREL_HIDAPI_PC_INCLUDE_DIRS} PATH_SUFFIXES hidapi)
    find_library(VESTREL_HIDAPI_LIBRARY hidapi HINTS ${VESTREL_HIDAPI_PC_LIBRARY_DIRS})
    set(hidapi_declares_open_exclusive "")
    if(VESTREL_HIDAPI_INCLUDE_DIR)
      file(STRINGS "${VESTREL_HIDAPI_INCLUDE_DIR}/hidapi_darwin.h" hidapi_declares_open_exclusive
           REGEX "hid_darwin_set_open_exclusive")
    endif()
    if(NOT VESTREL_HIDAPI_LIBRARY OR NOT hidapi_declares_open_exclusive)
      message(FATAL_ERROR "hidapi 0.12 or later not found (Homebrew: hidapi)")
    endif()
    set(VESTREL_HIDAPI_INCLUDE_DIRS "${VESTREL_HIDAPI_INCLUDE_DIR}")
    set_target_properties(vestrel::hidapi PROPERTIES INTERFACE_LINK_LIBRARIES "${VESTREL_HIDAPI_LIBRARY}")
  else()
    pkg_check_modules(VESTREL_HIDAPI_PC REQUIRED IMPORTED_TARGET GLOBAL hidapi-hidraw)
    set(VESTREL_HIDAPI_INCLUDE_DIRS "${VESTREL_HIDAPI_PC_INCLUDE_DIRS}")
    set_target_properties(vestrel::hidapi PROPERTIES INTERFACE_LINK_LIBRARIES PkgConfig::VESTREL_HIDAPI_PC)
  endif()
  set_target_properties(vestrel::hidapi PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${VESTREL_HIDAPI_INCLUDE_DIRS}")
endif()

# ---------------------------------------------------------------- mosquitto
# libmosquitto by pkg-config, or by path where no libmosquitto.pc exists.
if(NOT TARGET vestrel::mosquitto)
  pkg_check_modules(VESTREL_MOSQUITTO_PC QUIET libmosquitto)
  find_path(VESTREL_MOSQUITTO_INCLUDE_DIR mosquitto.h HINTS ${VESTREL_MOSQUITTO_PC_INCLUDE_DIRS})
  find_library(VESTREL_MOSQUITTO_LIBRARY mosquitto HINTS ${VESTREL_MOSQUITTO_PC_LIBRARY_DIRS})
  if(NOT VESTREL_MOSQUITTO_INCLUDE_DIR OR NOT VESTREL_MOSQUITTO_LIBRARY)
    message(FATAL_ERROR "libmosquitto not found (Debian: libmosquitto-dev, Homebrew: mosquitto)")
  endif()
  add_library(vestrel::mosquitto INTERFACE IMPORTED GLOBAL)
  set_target_properties(vestrel::mosquitto PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${VESTREL_MOSQUITTO_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${VESTREL_MOSQUITTO_LIBRARY}")
endif()
