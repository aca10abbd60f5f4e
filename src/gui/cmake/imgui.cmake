# Dear ImGui 1.86 with its GLFW and OpenGL 3 backends and the FreeType font
# builder, as the target vestrel_imgui (the core and the FreeType builder) and
# vestrel_imgui_glfw (the two backends with GLFW and OpenGL).
#
# Every platform builds the same version from its sources with the same
# options: VESTREL_IMGUI_DIR names an unpacked ImGui 1.86 source tree (the
# folder that holds imgui.cpp). Left empty, it is .deps/imgui, where
# scripts/setup unpacks Debian's source package; on macOS, where there is no
# such package, the 1.86 release is fetched instead and its files are checked
# against their SHA-256 (imgui_release.cmake). GLFW and FreeType come from the
# system's package manager.
find_package(Freetype REQUIRED)
find_package(OpenGL REQUIRED)
find_package(glfw3 3.3 REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/imgui_release.cmake)

set(VESTREL_IMGUI_DIR "" CACHE PATH "ImGui 1.86 source tree (holds imgui.cpp); empty: .deps/imgui, on macOS fetched")
set(imgui_dir "${VESTREL_IMGUI_DIR}")
if(NOT imgui_dir AND APPLE)
  include(FetchContent)
  # The release has no CMakeLists.txt of its own: this only downloads and unpacks.
  FetchContent_Declare(vestrel_imgui_release URL ${VESTREL_IMGUI_RELEASE_URL} DOWNLOAD_EXTRACT_TIMESTAMP TRUE)
  FetchContent_MakeAvailable(vestrel_imgui_release)
  set(imgui_dir "${vestrel_imgui_release_SOURCE_DIR}")
  vestrel_check_imgui_release("${imgui_dir}" problem)
  if(problem)
    message(FATAL_ERROR "The ImGui fetched from ${VESTREL_IMGUI_RELEASE_URL} cannot be used: ${problem}")
  endif()
elseif(NOT imgui_dir)
  set(imgui_dir "${PROJECT_SOURCE_DIR}/.deps/imgui")
endif()
if(NOT EXISTS "${imgui_dir}/imgui.cpp")
  message(FATAL_ERROR "No ImGui 1.86 source tree in ${imgui_dir}: run scripts/setup, "
                      "or set VESTREL_IMGUI_DIR to an unpacked ImGui 1.86 source tree")
endif()
file(STRINGS "${imgui_dir}/imgui.h" imgui_version REGEX "define IMGUI_VERSION_NUM")
if(NOT imgui_version MATCHES "18600")
  message(FATAL_ERROR "ImGui in ${imgui_dir} is not version 1.86")
endif()
# The tree the build compiles, for the test that checks it against the release.
set_property(GLOBAL PROPERTY VESTREL_IMGUI_SOURCE_DIR "${imgui_dir}")

# The options ImGui is built with, on every platform. They change the types in
# ImGui's headers, so they are public: every user of the headers agrees.
#   IMGUI_USE_WCHAR32: characters as 32-bit code points, so that text fields
#   carry characters beyond U+FFFF (emoji) unchanged.
set(VESTREL_IMGUI_DEFINITIONS IMGUI_USE_WCHAR32)

set(d ${imgui_dir})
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
