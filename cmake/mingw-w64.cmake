# Toolchain for the Windows program: Debian's MinGW-w64 with POSIX threads
# (std::thread), everything linked statically so the .exe files need no DLL
# beyond Windows' own. The libraries built by scripts/mingw-libs.sh are
# found through CMAKE_PREFIX_PATH, and pkg-config looks only there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAVRO_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TAVRO_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVRO_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVRO_MINGW_HOST}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVRO_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Prefixes outside the root path (the library cache) are searched as given.
list(APPEND CMAKE_FIND_ROOT_PATH "/")
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(ENV{PKG_CONFIG_LIBDIR} "")
foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
  string(APPEND ENV{PKG_CONFIG_LIBDIR} "${prefix}/lib/pkgconfig:")
endforeach()
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
