# Cross-building minueta for macOS with zig's bundled clang, macOS C headers and libc++
# (./dev macos): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/zig-macos.cmake -DZIG=/path/to/zig
#   -DMINUETA_MACOS_ARCH=aarch64 (or x86_64)
# The compiler and the archiver are small scripts around `zig c++`, `zig ar` and `zig ranlib`,
# written into the build folder: CMake wants each to be one program.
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

set(zig_bin ${CMAKE_BINARY_DIR}/zig-tools)
foreach(tool c++ ar ranlib)
  set(target_flag "")
  if(tool STREQUAL "c++")
    set(target_flag "-target ${MINUETA_MACOS_ARCH}-macos.11.0")
  endif()
  # zig refuses the -Wl,-v that CMake's check of the compiler passes; the rest goes through.
  file(WRITE ${zig_bin}/${tool} "#!/bin/sh\n"
    "for a do shift; [ \"$a\" = -Wl,-v ] || set -- \"$@\" \"$a\"; done\n"
    "exec '${ZIG}' ${tool} ${target_flag} \"$@\"\n")
  file(CHMOD ${zig_bin}/${tool} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_CXX_COMPILER ${zig_bin}/c++)
# Stripped as it is linked: the linker's signature, which arm64 macOS requires, stays valid, and
# no object file's path is left in the binary.
set(CMAKE_EXE_LINKER_FLAGS_INIT -s)
set(CMAKE_AR ${zig_bin}/ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${zig_bin}/ranlib CACHE FILEPATH "" FORCE)

# macOS's libiconv, through a text stub of its three calls; zig bundles its header.
get_filename_component(zig_dir ${ZIG} DIRECTORY)
set(Iconv_INCLUDE_DIR ${zig_dir}/lib/libc/include/any-macos-any CACHE PATH "" FORCE)
set(Iconv_LIBRARY ${CMAKE_CURRENT_LIST_DIR}/macos/libiconv.tbd CACHE FILEPATH "" FORCE)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
