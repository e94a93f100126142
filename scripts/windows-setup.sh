#!/usr/bin/env bash
# windows-setup.sh [BUILD_DIR]: builds the Windows programs (the libraries
# once, see mingw-libs.sh) into BUILD_DIR (build-win) and leaves the setup
# program there: BUILD_DIR/tavro-setup.exe (packaging/windows/tavro.nsi).
# TAVRO_VERSION=X.Y.Z sets the version it shows.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-win}
./scripts/install-deps.sh
prefixes=$(./scripts/mingw-libs.sh)
./scripts/build.sh "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_PREFIX_PATH="$prefixes" \
  -DTAVRO_BENCH=OFF
if [ -n "${TAVRO_VERSION:-}" ]; then
  cmake "$dir" -DTAVRO_VERSION="$TAVRO_VERSION" >/dev/null
fi
cmake --build "$dir" --target tavro-setup
echo "setup program: $dir/tavro-setup.exe"
