# Dear ImGui 1.86 with its GLFW and OpenGL 3 backends and the FreeType font
# builder, as the target vestrel_imgui (the core and the FreeType builder) and
# vestrel_imgui_glfw (the two backends with GLFW and OpenGL).
#
# Every platform builds the same version from its sources with the same
# options: VESTREL_IMGUI_DIR names an unpacked ImGui 1.86 source tree (the
# folder that holds imgui.cpp); scripts/setup unpacks Debian's source package
# into .deps/imgui, the default. GLFW and FreeType come from the system's
# package manager.
find_package(Freetype REQUIRED)
find_package(OpenGL REQUIRED)
find_package(glfw3 3.3 REQUIRED)

set(VESTREL_IMGUI_DIR "${PROJECT_SOURCE_DIR}/.deps/imgui" CACHE PATH "ImGui 1.86 source tree (holds imgui.cpp)")
if(NOT EXISTS "${VESTREL_IMGUI_DIR}/imgui.cpp")
  message(FATAL_ERROR "No ImGui 1.86 source tree in ${VESTREL_IMGUI_DIR}: run scripts/setup, "
                      "or set VESTREL_IMGUI_DIR to an unpacked ImGui 1.86 source tree")
endif()
file(STRINGS "${VESTREL_IMGUI_DIR}/imgui.h" imgui_version REGEX "define IMGUI_VERSION_NUM")
if(NOT imgui_version MATCHES "18600")
  message(FATAL_ERROR "ImGui in ${VESTREL_IMGUI_DIR} is not version 1.86")
endif()

# The options ImGui is built with, on every platform. They change the types in
# ImGui's headers, so they are public: every user of the headers agrees.
#   IMGUI_USE_WCHAR32: characters as 32-bit code points, so that text fields
#   carry characters beyond U+FFFF (emoji) unchanged.
set(VESTREL_IMGUI_DEFINITIONS IMGUI_USE_WCHAR32)

set(d ${VESTREL_IMGUI_DIR})
add_library(vestrel_imgui STATIC
  ${d}/imgui.cpp ${d}/imgui_draw.cpp ${d}/imgui_tables.cpp ${d}/imgui_widgets.cpp
  ${d}/misc/freetype/imgui_freetype.cpp)
target_compile_definitions(vestrel_imgui PUBLIC ${VESTREL_IMGUI_DEFINITIONS})
# The headers are reached as <imgui.h>, <imgui_freetype.h> and <backends/...>.
target_include_directories(vestrel_imgui SYSTEM PUBLIC ${d} ${d}/misc/freetype)
target_link_libraries(vestrel_imgui PUBLIC Freetype::Freetype)
# Not our code: its warnings are not ours to mend.
target_compile_options(vestrel_imgui PRIVATE -w)

# ImGui 1.86's OpenGL loader loads 54 functions into a table declared with 53
# entries (the union around it has room; the index is still out of bounds,
# mended upstream in 1.87). The OpenGL backend is compiled from a copy next to
# a loader whose table has 54 entries.
set(gl_copy ${CMAKE_CURRENT_BINARY_DIR}/imgui_opengl3)
file(READ ${d}/backends/imgui_impl_opengl3_loader.h loader)
string(REGEX MATCHALL "\n    \"gl[A-Za-z0-9]+\"," loader_names "${loader}")
list(LENGTH loader_names loader_count)
string(REPLACE "GL3WglProc ptr[53];" "GL3WglProc ptr[${loader_count}];" loader_fixed "${loader}")
if(NOT loader_count EQUAL 54 OR loader_fixed STREQUAL loader)
  message(FATAL_ERROR "The OpenGL loader of ImGui in ${d} is not the one of 1.86")
endif()
file(WRITE ${gl_copy}/loader.tmp "${loader_fixed}")
configure_file(${gl_copy}/loader.tmp ${gl_copy}/imgui_impl_opengl3_loader.h COPYONLY)
configure_file(${d}/backends/imgui_impl_opengl3.cpp ${gl_copy}/imgui_impl_opengl3.cpp COPYONLY)
configure_file(${d}/backends/imgui_impl_opengl3.h ${gl_copy}/imgui_impl_opengl3.h COPYONLY)

add_library(vestrel_imgui_glfw STATIC ${d}/backends/imgui_impl_glfw.cpp ${gl_copy}/imgui_impl_opengl3.cpp)
target_link_libraries(vestrel_imgui_glfw PUBLIC vestrel_imgui glfw OpenGL::GL ${CMAKE_DL_LIBS})
target_compile_options(vestrel_imgui_glfw PRIVATE -w)
