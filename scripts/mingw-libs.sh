#!/usr/bin/env bash
# mingw-libs.sh: builds the libraries the Windows program links, from
# Debian's own source packages, as static MinGW-w64 libraries.
#
# Each library lands in ${TAVRO_MINGW_CACHE:-~/.cache/tavro-mingw}/<package>-<version>,
# outside any build folder, so a second run reuses it and a new Debian
# version (or a changed entry below) builds it again. Prints the installed
# prefixes, separated by ';', on standard output (for CMAKE_PREFIX_PATH);
# progress goes to standard error, each build's log beside its prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
host=x86_64-w64-mingw32
cache=${TAVRO_MINGW_CACHE:-$HOME/.cache/tavro-mingw}
jobs=$(nproc)

# One library a line: Debian source package | build system | source subfolder | options.
# Options are kept to what the program needs, so each builds in little time:
# libarchive reads and writes tar with zstd, and reads gzip (zlib is
# libz-mingw-w64-dev, already built for MinGW). Its one test that runs a
# program asks whether zlib was built with WINAPI calls, and CMake crashes
# on it when it has nothing to run the program with: `false` answers it,
# rightly, no.
libraries=(
  "libsodium|autotools|.|--disable-pie --disable-ssp"
  "googletest|cmake|.|-DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF"
  "libzstd|cmake|build/cmake|-DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_LEGACY_SUPPORT=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF"
  "libarchive|cmake|.|-DENABLE_ZSTD=ON -DZSTD_INCLUDE_DIR=@libzstd@/include -DZSTD_LIBRARY=@libzstd@/lib/libzstd.a -DENABLE_ZLIB=ON -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include -DCMAKE_CROSSCOMPILING_EMULATOR=false -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LZMA=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF -DPOSIX_REGEX_LIB=NONE -DENABLE_LIBGCC=OFF -DENABLE_CNG=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DENABLE_ICONV=OFF -DENABLE_TEST=OFF -DENABLE_WERROR=OFF"
  # The mirror here serves no FLTK 1.3 sources (404), and the Windows window
  # face is a Win32 one that does not need it: this entry is skipped there.
  "fltk1.3|cmake|.|-DOPTION_BUILD_SHARED_LIBS=OFF -DOPTION_USE_GL=OFF -DFLTK_BUILD_TEST=OFF -DOPTION_BUILD_HTML_DOCUMENTATION=OFF -DOPTION_BUILD_PDF_DOCUMENTATION=OFF -DOPTION_USE_SYSTEM_LIBJPEG=OFF -DOPTION_USE_SYSTEM_LIBPNG=OFF -DOPTION_USE_SYSTEM_ZLIB=OFF"
  "libjpeg-turbo|cmake|.|-DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF"
  "libpng1.6|cmake|.|-DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_TOOLS=OFF -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include"
  "libwebp|cmake|.|-DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF"
)

log() { echo "mingw-libs: $*" >&2; }

# A version's folder in the cache. Debian's epoch ("1:" in 1:2.1.5-2) is
# left out, as in Debian's own file names: a colon would split the folder
# in the colon-separated lists pkg-config reads.
prefix_of() {  # PACKAGE VERSION
  echo "$cache/$1-${2#*:}"
}

# apt-get source needs deb-src lines; add them once beside Debian's own.
ensure_source_lists() {
  local list=/etc/apt/sources.list.d/tavro-deb-src.sources
  if [ ! -f "$list" ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$list" >/dev/null
  fi
  if [ -z "$(source_versions libzstd)" ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
  fi
}

# The versions of a source package, newest first. A mirror may list a
# version (a security update, say) whose files it does not serve; the next
# one is then used, and a package none of whose versions are served is
# skipped with a line saying so.
source_versions() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -Vru
}

build_cmake() {  # SRC PREFIX OPTIONS...
  local src=$1 prefix=$2; shift 2
  cmake -S "$src" -B "$src/_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
  cmake --build "$src/_build" -j "$jobs"
  cmake --install "$src/_build"
}

build_autotools() {  # SRC PREFIX OPTIONS...
  local src=$1 prefix=$2; shift 2
  (cd "$src" && { [ -x configure ] || autoreconf -fi; } && ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static "$@" \
    CC=$host-gcc-posix CXX=$host-g++-posix && make -j "$jobs" && make install)
}

# libarchive's entry names zstd's prefix as @libzstd@.
remember_prefix() {  # PACKAGE PREFIX
  prefixes+=("$2")
  if [ "$1" = libzstd ]; then zstd_prefix=$2; fi
}

# Builds one table entry unless a prefix of it is complete for these options.
build_library() {  # ENTRY
  local package kind subdir options
  IFS='|' read -r package kind subdir options <<<"$1"
  options=${options//@libzstd@/$zstd_prefix}
  local stamp="$kind|$subdir|$options|$($host-g++-posix -dumpversion)"
  local versions; versions=$(source_versions "$package")
  [ -n "$versions" ] || { log "no source package $package"; return 1; }
  local version
  for version in $versions; do
    local prefix; prefix=$(prefix_of "$package" "$version")
    if [ -f "$prefix/.built" ] && [ "$(cat "$prefix/.built")" = "$stamp" ]; then
      remember_prefix "$package" "$prefix"
      return 0
    fi
  done
  for version in $versions; do
    if build_version "$package" "$version" "$kind" "$subdir" "$options"; then
      echo "$stamp" >"$(prefix_of "$package" "$version")/.built"
      remember_prefix "$package" "$(prefix_of "$package" "$version")"
      return 0
    fi
  done
  # Whether the build can do without it is for CMake to say: a library it
  # needs then fails the configure by name.
  log "SKIPPED $package: the mirror serves none of its sources (tried $(echo $versions))"
}

# Fetches PACKAGE=VERSION's sources and builds them into their prefix.
build_version() {  # PACKAGE VERSION KIND SUBDIR OPTIONS
  local package=$1 version=$2 kind=$3 subdir=$4 options=$5
  local prefix; prefix=$(prefix_of "$package" "$version")
  local work="$prefix.src"
  rm -rf "$prefix" "$work"
  mkdir -p "$work"
  if ! (cd "$work" && apt-get source -qq "$package=$version") >"$prefix.log" 2>&1; then
    log "$package $version: sources not served, trying an older version"
    rm -rf "$work"
    return 1
  fi
  log "building $package $version (log: $prefix.log)"
  local started=$SECONDS
  local src; src=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  # shellcheck disable=SC2086 # options are words by design
  if ! "build_$kind" "$src/$subdir" "$prefix" $options >>"$prefix.log" 2>&1; then
    log "$package failed; tail of $prefix.log:"
    tail -n 30 "$prefix.log" >&2
    exit 1
  fi
  rm -rf "$work"
  log "built $package in $((SECONDS - started))s"
}

mkdir -p "$cache"
ensure_source_lists
prefixes=()
zstd_prefix=""
for entry in "${libraries[@]}"; do
  build_library "$entry"
done
(IFS=';'; echo "${prefixes[*]};/usr/$host")
