#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev        # libFuzzer targets
  libsqlite3-dev                  # oracle in tests and benchmarks only
  libarchive-dev libzstd-dev zstd # backup archives (tar + zstd); zstd lets tar read them
  libfltk1.3-dev fonts-arphic-uming  # the window, with a Ming-style Traditional-Chinese font
  xvfb xdotool x11-apps netpbm    # window tests: virtual display, clicks, screenshots
  wrk nginx-light curl            # HTTP benchmark
  sqlite3 bc                      # spreadsheet benchmark: the reference export, and the ratios
  libsodium-dev                   # password hashing (Argon2id)
  libjpeg62-turbo-dev libpng-dev libwebp-dev  # product photos: read JPEG, PNG, WebP; write JPEG
  libvips-tools                   # photo benchmark only (vipsthumbnail as the reference)
  imagemagick                     # photo browser journey: makes its picture at test time
  chromium nodejs                 # browser tests (Playwright from npm drives chromium)
  # The Windows program: MinGW-w64 with POSIX threads, zlib built for it, the
  # tools that build the other libraries from Debian's sources (dpkg-dev
  # unpacks them), Wine to run the tests, NSIS for the setup program.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  dpkg-dev autoconf automake libtool wine wine64 nsis
  fonts-wine                      # the window under Wine: Wine's own faces (caption buttons, dialogs)
)
# npm comes with some builds of nodejs; Debian's comes as its own package.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
