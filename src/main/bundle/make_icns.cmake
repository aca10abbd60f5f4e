# The bundle's icon file from the program's 1024 × 1024 icon: every size an
# .iconset holds, scaled with sips, then joined by iconutil (both come with
# macOS).
#   cmake -DINPUT=icon.png -DOUTPUT=Vestrel.icns -DWORK=folder -P make_icns.cmake
set(iconset "${WORK}/Vestrel.iconset")
file(REMOVE_RECURSE "${iconset}")
file(MAKE_DIRECTORY "${iconset}")
foreach(side IN ITEMS 16 32 128 256 512)
  math(EXPR double "${side} * 2")
  foreach(entry IN ITEMS "${side};icon_${side}x${side}.png" "${double};icon_${side}x${side}@2x.png")
    list(GET entry 0 pixels)
    list(GET entry 1 name)
    execute_process(COMMAND sips -z ${pixels} ${pixels} "${INPUT}" --out "${iconset}/${name}"
                    RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "sips could not scale ${INPUT} to ${pixels} pixels")
    endif()
  endforeach()
endforeach()
execute_process(COMMAND iconutil -c icns "${iconset}" -o "${OUTPUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "iconutil could not make ${OUTPUT}")
endif()
