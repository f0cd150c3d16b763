# The compiler and the archiver for a zig toolchain file: small scripts around `zig c++ -target
# ZIG_TARGET`, `zig ar` and `zig ranlib`, written into the build folder, since CMake wants each
# to be one program. Stripped as it is linked: no object file's path is left in the binary (and
# on arm64 macOS the linker's signature, which the system requires, stays valid).
set(zig_bin ${CMAKE_BINARY_DIR}/zig-tools)
foreach(tool c++ ar ranlib)
  set(target_flag "")
  if(tool STREQUAL "c++")
    set(target_flag "-target ${ZIG_TARGET}")
  endif()
  # zig refuses the -Wl,-v that CMake's check of the compiler passes; the rest goes through.
  file(WRITE ${zig_bin}/${tool} "#!/bin/sh\n"
    "for a do shift; [ \"$a\" = -Wl,-v ] || set -- \"$@\" \"$a\"; done\n"
    "exec '${ZIG}' ${tool} ${target_flag} \"$@\"\n")
  file(CHMOD ${zig_bin}/${tool} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_CXX_COMPILER ${zig_bin}/c++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -s)
set(CMAKE_AR ${zig_bin}/ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${zig_bin}/ranlib CACHE FILEPATH "" FORCE)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
