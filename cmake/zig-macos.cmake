# Cross-building minueta for macOS with zig's bundled clang, macOS C headers and libc++
# (./dev macos): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/zig-macos.cmake -DZIG=/path/to/zig
#   -DMINUETA_MACOS_ARCH=aarch64 (or x86_64)
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZIG MINUETA_MACOS_ARCH)
if(NOT ZIG OR NOT MINUETA_MACOS_ARCH)
  message(FATAL_ERROR "zig-macos.cmake needs -DZIG=/path/to/zig and -DMINUETA_MACOS_ARCH")
endif()
if(MINUETA_MACOS_ARCH STREQUAL "aarch64")
  set(CMAKE_SYSTEM_PROCESSOR arm64)
else()
  set(CMAKE_SYSTEM_PROCESSOR ${MINUETA_MACOS_ARCH})
endif()
# No Xcode here: CMake must not look for an SDK or add its own architecture flags.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)

set(ZIG_TARGET ${MINUETA_MACOS_ARCH}-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/zig-tools.cmake)

# macOS's libiconv, through a text stub of its three calls; zig bundles its header.
get_filename_component(zig_dir ${ZIG} DIRECTORY)
set(Iconv_INCLUDE_DIR ${zig_dir}/lib/libc/include/any-macos-any CACHE PATH "" FORCE)
set(Iconv_LIBRARY ${CMAKE_CURRENT_LIST_DIR}/macos/libiconv.tbd CACHE FILEPATH "" FORCE)
