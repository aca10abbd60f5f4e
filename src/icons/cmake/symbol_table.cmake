# Turns the symbol font's published style sheet into the symbol table source.
#   cmake -DINPUT=<style.css> -DOUTPUT=<file.cpp> -DHEADER=<include path>
#         -P symbol_table.cmake
# Every rule `.ph-fill.ph-NAME:before { content: "\XXXX"; }` becomes one row, in
# the order of the file: the name in upper case with "_" between the words,
# and the code point as a one-character UTF-8 text.
foreach(var INPUT OUTPUT HEADER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "symbol_table: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" css)
string(REGEX MATCHALL "\\.ph-fill\\.ph-[a-z0-9-]+:before[ \t\r\n]*{[ \t\r\n]*content:[ \t]*\"\\\\[0-9a-fA-F]+\""
       rules "${css}")
set(rows "")
set(count 0)
foreach(rule IN LISTS rules)
  if(NOT rule MATCHES "\\.ph-fill\\.ph-([a-z0-9-]+):before.*\"\\\\([0-9a-fA-F]+)\"")
    message(FATAL_ERROR "symbol_table: unexpected rule ${rule}")
  endif()
  set(name "${CMAKE_MATCH_1}")
  string(TOLOWER "${CMAKE_MATCH_2}" code)
  string(LENGTH "${code}" code_len)
  if(code_len GREATER 4)
    message(FATAL_ERROR "symbol_table: code point ${code} of ${name} lies outside the first plane")
  endif()
  while(code_len LESS 4)
    string(PREPEND code "0")
    math(EXPR code_len "${code_len} + 1")
  endwhile()
  string(TOUPPER "${name}" constant)
  string(REPLACE "-" "_" constant "${constant}")
  string(APPEND rows "    {\"${constant}\", \"\\u${code}\"},\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "symbol_table: no symbols found in ${INPUT}")
endif()

get_filename_component(input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${input_name} at build time; do not edit.
#include \"${HEADER}\"

#include <array>

namespace vestrel::icons {
namespace {
constexpr std::array<SymbolRow, ${count}> kRows = {{
${rows}}};
}  // namespace

constinit const std::span<const SymbolRow> SYMBOL_TABLE{kRows};

}  // namespace vestrel::icons
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
