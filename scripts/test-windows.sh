#!/usr/bin/env bash
# test-windows.sh [BUILD_DIR] [LINUX_BUILD_DIR]: builds the Windows libraries
# (once; see mingw-libs.sh), cross-builds the engine, the pages, tavro-db and
# the test suites for Windows into BUILD_DIR (build-win), checks that the
# programs need no DLL beyond Windows' own, and runs the suites under Wine,
# with the cross-system file test against the Linux build (build).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-win}
linux=$(realpath "${2:-build}")
./scripts/install-deps.sh

started=$SECONDS
prefixes=$(./scripts/mingw-libs.sh)
echo "== Windows libraries ready ($((SECONDS - started))s)"

# A Wine prefix of the build folder's own, made before the build: listing a
# suite's tests runs it under Wine.
mkdir -p "$dir"
wine_env=(env -u DISPLAY WINEPREFIX="$(pwd)/$dir/wineprefix" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
if [ ! -f "$dir/wineprefix/system.reg" ]; then
  "${wine_env[@]}" wineboot --init >/dev/null 2>&1
  "${wine_env[@]}" wineserver --wait
fi

# The cross-system file test reads files made by the Linux build.
./scripts/build.sh "$linux" >/dev/null

started=$SECONDS
# Configured afresh whenever the library prefixes change (a new Debian
# version, another cache): the cached finds would keep the old ones.
configuration="$prefixes|$linux"
if [ ! -f "$dir/CMakeCache.txt" ] || [ "$(cat "$dir/.configured-for" 2>/dev/null)" != "$configuration" ]; then
  cmake --fresh -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_PREFIX_PATH="$prefixes" -DTAVRO_LINUX_BUILD="$linux" -DTAVRO_BENCH=OFF >/dev/null
  echo "$configuration" >"$dir/.configured-for"
fi
cmake --build "$dir" -j "$(nproc)"
echo "== Windows build ($((SECONDS - started))s)"
./scripts/check-windows-dlls.sh "$dir"

started=$SECONDS
status=0
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" || status=$?
"${wine_env[@]}" wineserver --kill 2>/dev/null || true
echo "== Windows suites under Wine ($((SECONDS - started))s)"
exit "$status"
