# Turns a binary file into a C++ source that defines it as a byte array.
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DNAME=<identifier>
#         -DHEADER=<include path> -P embed_binary.cmake
# The source defines `const std::span<const unsigned char> NAME` in NAMESPACE,
# as declared by HEADER. The bytes are written as string literals of hex
# escapes, which compile far faster than a brace list of numbers.
foreach(var INPUT OUTPUT NAMESPACE NAME HEADER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_binary: ${var} is not set")
  endif()
endforeach()

file(SIZE "${INPUT}" size)
file(READ "${INPUT}" hex HEX)
# 32 bytes (64 hex digits) per line, each byte as a hex escape, each line one
# string literal.
string(REGEX REPLACE "(................................................................)" "\\1\n" lines "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" lines "${lines}")
string(REGEX REPLACE "([^\n]+)" "    \"\\1\"" lines "${lines}")
if(lines STREQUAL "")
  set(lines "    \"\"")
endif()
if(NOT lines MATCHES "\n$")
  string(APPEND lines "\n")
endif()

get_filename_component(input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${input_name} at build time; do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {
// One byte more than the file: the terminating zero of the literal.
constexpr unsigned char kData[${size} + 1] =
${lines}    ;
}  // namespace

constinit const std::span<const unsigned char> ${NAME}{kData, ${size}};

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
