#!/usr/bin/env bash
# cross_system_files.sh LINUX_BUILD WINDOWS_BUILD WINE: a seeded program database
# made on each system, in a folder named in Chinese, passes the other
# system's tavro-db check, and both systems' tavro-db read the same records
# from it.
set -euo pipefail
linux=$1 windows=$2 wine=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export -n DISPLAY

linux_db() { "$linux/tools/tavro-db/tavro-db" "$@"; }
# Wine's console turns line ends into CR LF.
windows_db() { "$wine" "$windows/tools/tavro-db/tavro-db.exe" "$@" | tr -d '\r'; }

# FOLDER: both tavro-db read FOLDER/Brakvellion.mem alike.
read_alike() {
  cd "$1"
  linux_db check Brakvellion.mem
  windows_db check Brakvellion.mem
  local table
  for table in Employee ProductCategory Product ServerSetup; do
    diff <(linux_db query Brakvellion.mem "$table" 'true' 2>&1) <(windows_db query Brakvellion.mem "$table" 'true' 2>&1)
  done
  diff <(linux_db info Brakvellion.mem) <(windows_db info Brakvellion.mem)
  grep -q "^1 records" <(linux_db query Brakvellion.mem Employee "id = 'admin'")
  cd - >/dev/null
}

made_on_linux="$scratch/王小明 Linux"
made_on_windows="$scratch/王小明 Windows"
mkdir -p "$made_on_linux" "$made_on_windows"
"$linux/tests/browser/seed_database" "$made_on_linux" 8001
(cd "$made_on_windows" && "$wine" "$windows/tests/crosssystem/seed_database.exe" . 8001)

echo "made on Linux, read on Windows"
read_alike "$made_on_linux"
echo "made on Windows, read on Linux"
read_alike "$made_on_windows"
echo "cross-system files: same format both ways"
