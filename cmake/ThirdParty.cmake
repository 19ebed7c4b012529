# cmake/ThirdParty.cmake — third-party dependencies, included by the top-level
# CMakeLists.txt after project(). tools/deps.sh brings them; this file only
# finds them. It defines or finds:
#
#   SDL3::SDL3          SDL 3 (>= 3.2), shared; from .deps/sdl3-<ver>/ or the system
#   brindle_imgui       static Dear ImGui + SDL3 and OpenGL3 backends + FreeType
#   brindle_stb         INTERFACE: stb headers (/usr/include/stb) + Debian's libstb
#   PkgConfig::EPOXY    libepoxy
#   ZLIB::ZLIB          zlib
#   GTest::gtest_main, GTest::gtest, GTest::gmock, GTest::gmock_main
#   benchmark::benchmark
#   Freetype::Freetype, OpenGL::GL
#
# BRINDLE_ROOT (default: CMAKE_SOURCE_DIR) is where .deps/ is looked for, so
# this file can be used from a project elsewhere. BRINDLE_SDL3_PREFIX and
# BRINDLE_IMGUI_DIR may also be given on the command line (-D…); they then win
# over .deps/paths.cmake.
include_guard(GLOBAL)

if(NOT DEFINED BRINDLE_ROOT)
  set(BRINDLE_ROOT "${CMAKE_SOURCE_DIR}")
endif()

set(_brindle_hint "run tools/deps.sh first (it writes ${BRINDLE_ROOT}/.deps/paths.cmake)")

# --- .deps/paths.cmake ------------------------------------------------------
set(_brindle_paths "${BRINDLE_ROOT}/.deps/paths.cmake")
foreach(_v BRINDLE_SDL3_PREFIX BRINDLE_IMGUI_DIR)
  if(DEFINED ${_v})
    set(_brindle_given_${_v} "${${_v}}")
  endif()
endforeach()
if(EXISTS "${_brindle_paths}")
  include("${_brindle_paths}")
endif()
foreach(_v BRINDLE_SDL3_PREFIX BRINDLE_IMGUI_DIR)
  if(DEFINED _brindle_given_${_v})
    set(${_v} "${_brindle_given_${_v}}")
  endif()
endforeach()

# --- SDL 3 --------------------------------------------------------------------
if(BRINDLE_SDL3_PREFIX)
  list(PREPEND CMAKE_PREFIX_PATH "${BRINDLE_SDL3_PREFIX}")
endif()
find_package(SDL3 3.2 CONFIG QUIET)
if(NOT SDL3_FOUND)
  message(FATAL_ERROR "SDL 3 (>= 3.2) not found: ${_brindle_hint}")
endif()
message(STATUS "SDL3 ${SDL3_VERSION}: ${SDL3_DIR}")

# The local SDL is a shared library outside the loader's search path: give
# every executable/shared library of ours an RPATH to it, in the build tree and
# when installed, so tests and the program run without LD_LIBRARY_PATH.
if(BRINDLE_SDL3_PREFIX)
  set(_brindle_sdl3_libdir "${BRINDLE_SDL3_PREFIX}/lib")
  if(TARGET SDL3::SDL3-shared)
    get_target_property(_loc SDL3::SDL3-shared IMPORTED_LOCATION_RELEASE)
    if(NOT _loc)
      get_target_property(_loc SDL3::SDL3-shared IMPORTED_LOCATION_NOCONFIG)
    endif()
    if(_loc)
      get_filename_component(_brindle_sdl3_libdir "${_loc}" DIRECTORY)
    endif()
  endif()
  list(APPEND CMAKE_BUILD_RPATH "${_brindle_sdl3_libdir}")
  list(APPEND CMAKE_INSTALL_RPATH "${_brindle_sdl3_libdir}")
endif()

# --- Other libraries ----------------------------------------------------------
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED)
find_package(Freetype REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)

# --- Dear ImGui ------------------------------------------------------------------
if(NOT BRINDLE_IMGUI_DIR OR NOT EXISTS "${BRINDLE_IMGUI_DIR}/imgui.cpp")
  message(FATAL_ERROR "Dear ImGui sources not found (BRINDLE_IMGUI_DIR='${BRINDLE_IMGUI_DIR}'): ${_brindle_hint}")
endif()
message(STATUS "Dear ImGui: ${BRINDLE_IMGUI_DIR}")

add_library(brindle_imgui STATIC
  "${BRINDLE_IMGUI_DIR}/imgui.cpp"
  "${BRINDLE_IMGUI_DIR}/imgui_draw.cpp"
  "${BRINDLE_IMGUI_DIR}/imgui_tables.cpp"
  "${BRINDLE_IMGUI_DIR}/imgui_widgets.cpp"
  "${BRINDLE_IMGUI_DIR}/backends/imgui_impl_sdl3.cpp"
  "${BRINDLE_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp"
  "${BRINDLE_IMGUI_DIR}/misc/freetype/imgui_freetype.cpp")
# SYSTEM: our -Wall -Wextra (and -Werror, when on) must not trip over ImGui's headers either.
target_include_directories(brindle_imgui SYSTEM PUBLIC
  "${BRINDLE_IMGUI_DIR}"
  "${BRINDLE_IMGUI_DIR}/backends"
  "${BRINDLE_IMGUI_DIR}/misc/freetype")
# 16-bit ImDrawIdx (ImGui's default) on purpose; do not define it as 32-bit.
target_compile_definitions(brindle_imgui PUBLIC IMGUI_USE_WCHAR32 IMGUI_ENABLE_FREETYPE)
target_compile_options(brindle_imgui PRIVATE -w)
set_target_properties(brindle_imgui PROPERTIES
  COMPILE_WARNING_AS_ERROR OFF
  POSITION_INDEPENDENT_CODE ON)
target_link_libraries(brindle_imgui PUBLIC SDL3::SDL3 Freetype::Freetype OpenGL::GL ${CMAKE_DL_LIBS})

# --- stb ---------------------------------------------------------------------------
# Debian's libstb-dev ships the headers in /usr/include/stb and a libstb that
# already contains the implementations (stb_image, stb_image_write,
# stb_truetype, stb_rect_pack, stb_vorbis, stb_ds, stb_sprintf, …). So with
# libstb linked, do NOT define STB_*_IMPLEMENTATION in our sources.
find_path(BRINDLE_STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb)
if(NOT BRINDLE_STB_INCLUDE_DIR)
  message(FATAL_ERROR "stb headers not found (Debian package libstb-dev): ${_brindle_hint}")
endif()
find_library(BRINDLE_STB_LIBRARY stb)
add_library(brindle_stb INTERFACE)
target_include_directories(brindle_stb SYSTEM INTERFACE "${BRINDLE_STB_INCLUDE_DIR}")
if(BRINDLE_STB_LIBRARY)
  target_link_libraries(brindle_stb INTERFACE "${BRINDLE_STB_LIBRARY}")
endif()

unset(_brindle_paths)
unset(_brindle_hint)
unset(_loc)
