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
# Options are kept to what the program needs, so each builds in little time.
libraries=(
  "libsodium|autotools|.|--disable-pie --disable-ssp"
  "zstd|cmake|build/cmake|-DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_LEGACY_SUPPORT=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF"
  "libarchive|cmake|.|-DENABLE_ZSTD=ON -DZSTD_INCLUDE_DIR=@zstd@/include -DZSTD_LIBRARY=@zstd@/lib/libzstd.a -DENABLE_ZLIB=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LZMA=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_CNG=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DENABLE_ICONV=OFF -DENABLE_TEST=OFF -DENABLE_WERROR=OFF"
  "fltk1.3|cmake|.|-DOPTION_BUILD_SHARED_LIBS=OFF -DOPTION_USE_GL=OFF -DFLTK_BUILD_TEST=OFF -DOPTION_BUILD_HTML_DOCUMENTATION=OFF -DOPTION_BUILD_PDF_DOCUMENTATION=OFF -DOPTION_USE_SYSTEM_LIBJPEG=OFF -DOPTION_USE_SYSTEM_LIBPNG=OFF -DOPTION_USE_SYSTEM_ZLIB=OFF"
  "googletest|cmake|.|-DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF"
  "libjpeg-turbo|cmake|.|-DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF"
  "libpng1.6|cmake|.|-DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_TOOLS=OFF -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include"
  "libwebp|cmake|.|-DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF"
)

log() { echo "mingw-libs: $*" >&2; }

# apt-get source needs deb-src lines; add them once beside Debian's own.
ensure_source_lists() {
  local list=/etc/apt/sources.list.d/tavro-deb-src.sources
  if [ ! -f "$list" ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$list" >/dev/null
  fi
  if ! apt-get source --print-uris -qq zstd >/dev/null 2>&1; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
  fi
}

# The version apt-get source would fetch, from the name of its .dsc file.
source_version() {
  apt-get source --print-uris -qq "$1" | sed -n "s/^'[^']*' ${1}_\(.*\)\.dsc .*/\1/p" | head -n 1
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

# Builds one table entry unless its prefix is complete for these options.
build_library() {  # ENTRY
  local package kind subdir options
  IFS='|' read -r package kind subdir options <<<"$1"
  local version; version=$(source_version "$package")
  [ -n "$version" ] || { log "no source package $package"; return 1; }
  local prefix="$cache/$package-$version"
  options=${options//@zstd@/$zstd_prefix}
  local stamp="$kind|$subdir|$options|$($host-g++-posix -dumpversion)"
  if [ -f "$prefix/.built" ] && [ "$(cat "$prefix/.built")" = "$stamp" ]; then
    prefixes+=("$prefix"); [ "$package" = zstd ] && zstd_prefix=$prefix
    return 0
  fi
  log "building $package $version (log: $prefix.log)"
  rm -rf "$prefix" "$prefix.src"
  mkdir -p "$prefix.src"
  local started=$SECONDS
  (
    cd "$prefix.src"
    apt-get source -qq "$package" >/dev/null
    local src; src=$(find . -mindepth 1 -maxdepth 1 -type d | head -n 1)
    # shellcheck disable=SC2086 # options are words by design
    "build_$kind" "$prefix.src/$src/$subdir" "$prefix" $options
  ) >"$prefix.log" 2>&1 || { log "$package failed; tail of $prefix.log:"; tail -n 30 "$prefix.log" >&2; return 1; }
  rm -rf "$prefix.src"
  echo "$stamp" >"$prefix/.built"
  log "built $package in $((SECONDS - started))s"
  prefixes+=("$prefix"); [ "$package" = zstd ] && zstd_prefix=$prefix
}

mkdir -p "$cache"
ensure_source_lists
prefixes=()
zstd_prefix=""
for entry in "${libraries[@]}"; do
  build_library "$entry"
done
(IFS=';'; echo "${prefixes[*]};/usr/$host")
