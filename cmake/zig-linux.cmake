# Building minueta for any Linux of a processor with zig's bundled clang, musl and libc++, all
# linked in (./dev release): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/zig-linux.cmake
#   -DZIG=/path/to/zig -DMINUETA_LINUX_ARCH=x86_64 (or aarch64)
# The program needs no loader, no shared library and no file of the host's C library: musl's
# iconv is in the binary (it has no CP932, so the program carries its own table).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZIG MINUETA_LINUX_ARCH)
if(NOT ZIG OR NOT MINUETA_LINUX_ARCH)
  message(FATAL_ERROR "zig-linux.cmake needs -DZIG=/path/to/zig and -DMINUETA_LINUX_ARCH")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${MINUETA_LINUX_ARCH})
set(ZIG_TARGET ${MINUETA_LINUX_ARCH}-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig-tools.cmake)
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -static")
# Optimized across the program's libraries as within one file: a session's formatted writes
# and file calls cost a tenth less.
string(APPEND CMAKE_CXX_FLAGS_INIT " -flto")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -flto")
