# The files of Dear ImGui 1.86 the build compiles or includes, with their
# SHA-256 as the 1.86 release has them (Debian's source package of 1.86
# leaves these files as they are). A fetched release is checked against
# them before it is built.
#
#   include(imgui_release.cmake): defines VESTREL_IMGUI_RELEASE_URL and
#     vestrel_check_imgui_release(DIR RESULT): RESULT is empty when every
#     file in DIR matches, else names the first that is missing or differs.
#   cmake -DDIR=<tree> -P imgui_release.cmake: the same check as a program
#     (a test runs it on the tree the build uses).
set(VESTREL_IMGUI_RELEASE_URL "https://github.com/ocornut/imgui/archive/refs/tags/v1.86.tar.gz")
set(VESTREL_IMGUI_RELEASE_FILES
  "imgui.cpp=f5831105e72d0737f1d42d615cfcb3039b36cb368e847822b9f574e12842b51a"
  "imgui.h=c677ad2e48073d943c89b153686c907414189ab6c75a4c8b44396a07dfd6dea9"
  "imgui_internal.h=d05bec57d43e474a5db253eb1832b41fc172b169b42c0fd84705430e4f11b949"
  "imconfig.h=b7b0532a3da507227de44a5af7981825f4faca2f5fc95afeefa95da88aa0f5f5"
  "imgui_draw.cpp=2df349550935f5cdb483b977d091feb12cd36c3209cbb64136a30fb47668ce13"
  "imgui_tables.cpp=e194e7c42700032fd74439c2ac926d41bc5934b4e4f16c411af8aa6d256b2b4e"
  "imgui_widgets.cpp=22bd2042e0e6748a38e73f7854cbd69891e8fae9e49c8374f00770b3263e85d8"
  "imstb_rectpack.h=a53bcd85861ff53ca1526407db1f6fd2ad619636327dcf1e6318f33e545068dd"
  "imstb_textedit.h=686a603897d8ff024fd7dbc4bfe582ebb66b4581b89b084d69f899a9076847d2"
  "imstb_truetype.h=87345e551d9f0060f7551c804fe7ed02e57580c0a22f979442660e2781a973b4"
  "misc/freetype/imgui_freetype.cpp=37e4b299e1745c501c608ed990772e8bfe7248ca5108a5853329e1f3bd7dc403"
  "misc/freetype/imgui_freetype.h=83880cad1a51b16efcd66fbb19602b4bfd7b49975afac1853aabe4de7d27cd4e"
  "backends/imgui_impl_glfw.cpp=28ea60a1a8e664ba33e77c0e13c720648d5e10a9385c2b07b0f1ccdf7e8955d1"
  "backends/imgui_impl_glfw.h=b3f1961d76c62e501f021ee8455b30e31a1524d7ca73f2a1f4c4b6a200db8603"
  "backends/imgui_impl_opengl3.cpp=93e5ae2bfe172721f3ec475268d277e450593f4dd48870b69e5bbdb30e265609"
  "backends/imgui_impl_opengl3.h=787669f5a5343311937ef4f74fd8b524c56066f4131c5c41a819a0f6a541c92a"
  "backends/imgui_impl_opengl3_loader.h=f899e9c9d68e8351f3c748f180a0c9fc855b3ad2e86655a0fea5f34057fe8be9")

function(vestrel_check_imgui_release dir result)
  foreach(entry IN LISTS VESTREL_IMGUI_RELEASE_FILES)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 want)
    if(NOT EXISTS "${dir}/${name}")
      set(${result} "${name} is missing" PARENT_SCOPE)
      return()
    endif()
    file(SHA256 "${dir}/${name}" got)
    if(NOT got STREQUAL want)
      set(${result} "${name} is not the one of ImGui 1.86" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} "" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vestrel_check_imgui_release("${DIR}" problem)
  if(problem)
    message(FATAL_ERROR "${DIR}: ${problem}")
  endif()
  list(LENGTH VESTREL_IMGUI_RELEASE_FILES count)
  message("${count} files of ImGui 1.86 checked in ${DIR}")
endif()
