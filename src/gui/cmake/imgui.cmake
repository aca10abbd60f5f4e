# Dear ImGui 1.86 with its GLFW and OpenGL 3 backends and the FreeType font
# builder, as the target vestrel_imgui (the core and the FreeType builder) and
# vestrel_imgui_glfw (the two backends with GLFW and OpenGL).
#
# Debian: the packaged static library (libimgui-dev) holds all of them.
# macOS: the same version is built from its sources; VESTREL_IMGUI_DIR names an
# unpacked ImGui 1.86 source tree (the folder that holds imgui.cpp), and GLFW
# and FreeType come from the system's package manager.
find_package(Freetype REQUIRED)
find_package(OpenGL REQUIRED)
find_package(glfw3 3.3 REQUIRED)

if(APPLE)
  set(VESTREL_IMGUI_DIR "" CACHE PATH "ImGui 1.86 source tree (holds imgui.cpp)")
  if(NOT EXISTS "${VESTREL_IMGUI_DIR}/imgui.cpp")
    message(FATAL_ERROR "Set VESTREL_IMGUI_DIR to an unpacked ImGui 1.86 source tree")
  endif()
  file(STRINGS "${VESTREL_IMGUI_DIR}/imgui.h" imgui_version REGEX "define IMGUI_VERSION_NUM")
  if(NOT imgui_version MATCHES "18600")
    message(FATAL_ERROR "ImGui in ${VESTREL_IMGUI_DIR} is not version 1.86")
  endif()
  set(d ${VESTREL_IMGUI_DIR})
  add_library(vestrel_imgui STATIC
    ${d}/imgui.cpp ${d}/imgui_draw.cpp ${d}/imgui_tables.cpp ${d}/imgui_widgets.cpp
    ${d}/misc/freetype/imgui_freetype.cpp)
  # The headers are reached as <imgui.h> and <backends/...>, as on Debian.
  target_include_directories(vestrel_imgui SYSTEM PUBLIC ${d} ${d}/misc/freetype)
  target_link_libraries(vestrel_imgui PUBLIC Freetype::Freetype)
  add_library(vestrel_imgui_glfw STATIC
    ${d}/backends/imgui_impl_glfw.cpp ${d}/backends/imgui_impl_opengl3.cpp)
  target_link_libraries(vestrel_imgui_glfw PUBLIC vestrel_imgui glfw OpenGL::GL)
else()
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui=1.86)
  pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
  add_library(vestrel_imgui INTERFACE)
  target_link_libraries(vestrel_imgui INTERFACE PkgConfig::IMGUI PkgConfig::STB Freetype::Freetype)
  add_library(vestrel_imgui_glfw INTERFACE)
  target_link_libraries(vestrel_imgui_glfw INTERFACE vestrel_imgui glfw OpenGL::GL ${CMAKE_DL_LIBS})
endif()
