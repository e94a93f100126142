# The Windows program, cross-built with cmake/mingw-w64.cmake against the
# libraries of scripts/mingw-libs.sh: every library is static, so the
# definitions below stop their headers from asking for DLL imports.
# MinGW declares localtime_r and gmtime_r only when asked to.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 _POSIX_THREAD_SAFE_FUNCTIONS
                        SODIUM_STATIC LIBARCHIVE_STATIC)

# The suites that run under Wine; with the shell built, also its suites, the
# whole program under Wine and its window. Not powerloss: its power-cut file
# layer is written over POSIX files and mmap, and its full-disk round mounts
# a small tmpfs in a mount namespace of its own.
set(TAVRO_WINDOWS_SUITES storage query cursor indices descriptors platform http pages photos spreadsheet crosssystem crash)
set(TAVRO_WINDOWS_SHELL_SUITES backup shell winprogram window)

# Tests (and gtest's listing of them) run under Wine, in a prefix of this
# build folder's own, without the dialogs Wine shows for missing add-ons.
find_program(TAVRO_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(TAVRO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# Wine shows the Linux file system as drive Z:.
set(TAVRO_TEST_DRIVE Z:)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env --unset=DISPLAY WINEPREFIX=${TAVRO_WINEPREFIX} WINEDEBUG=-all
    "WINEDLLOVERRIDES=mscoree,mshtml=" ${TAVRO_WINE})

# Every library links statically, so pkg-config must name what each one needs
# in turn (libpng needs zlib after it), which only its static view does, and
# a library is looked up only as an archive: the platform's defaults put the
# DLL import libraries (libz.dll.a) first. libarchive installs both kinds and
# names its archive libarchive_static.a.
set(PKG_CONFIG_ARGN --static)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
find_library(LibArchive_LIBRARY NAMES archive_static)
