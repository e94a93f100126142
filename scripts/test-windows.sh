#!/usr/bin/env bash
# test-windows.sh [BUILD_DIR]: builds the Windows libraries (once; see
# mingw-libs.sh), cross-builds the engine, tavro-db and the test suites
# for Windows into BUILD_DIR (build-win), checks that the programs need no
# DLL beyond Windows' own, and runs the suites under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-win}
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

started=$SECONDS
./scripts/build.sh "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_PREFIX_PATH="$prefixes" \
  -DTAVRO_BENCH=OFF
echo "== Windows build ($((SECONDS - started))s)"
./scripts/check-windows-dlls.sh "$dir"

started=$SECONDS
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
"${wine_env[@]}" wineserver --kill 2>/dev/null || true
echo "== Windows suites under Wine ($((SECONDS - started))s)"
