#!/usr/bin/env bash
# cross_system_files.sh LINUX_BUILD WINDOWS_BUILD WINE: a seeded program database
# made on each system, in a folder named in Chinese, passes the other
# system's tavro-db check, and both systems' tavro-db read the same records
# from it; a backup archive of it made on each system is restored by the
# other system's backup dialog over a database of its own, which then holds
# the archived records.
set -euo pipefail
linux=$1 windows=$2 wine=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export -n DISPLAY

linux_db() { "$linux/tools/tavro-db/tavro-db" "$@"; }
# Wine's console turns line ends into CR LF.
windows_db() { "$wine" "$windows/tools/tavro-db/tavro-db.exe" "$@" | tr -d '\r'; }

# Both run the backup dialog in a folder (backup_tool.cpp).
linux_tool() { "$linux/tests/crosssystem/backup_tool" "$@"; }
windows_tool() { "$wine" "$windows/tests/crosssystem/backup_tool.exe" "$@" | tr -d '\r'; }

# ARGUMENTS...: both tavro-db give the same output and the same errors
# (a file the program did not close reads with a note on the error stream).
same_output() {
  linux_db "$@" >"$scratch/linux.out" 2>"$scratch/linux.err" || true
  windows_db "$@" 2>"$scratch/windows.err" >"$scratch/windows.out" || true
  diff "$scratch/linux.out" "$scratch/windows.out"
  diff "$scratch/linux.err" <(tr -d '\r' <"$scratch/windows.err")
}

# FOLDER: both tavro-db read FOLDER/Brakvellion.mem alike.
read_alike() {
  cd "$1"
  linux_db check Brakvellion.mem
  windows_db check Brakvellion.mem
  local table
  for table in Employee ProductCategory Product ServerSetup; do
    same_output query Brakvellion.mem "$table" 'true'
  done
  same_output info Brakvellion.mem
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
# MADE MAKER RESTORER: MAKER's backup of MADE, restored by RESTORER over a
# database seeded with another port, holds what MADE holds.
restore_across() {
  local made=$1 maker=$2 restorer=$3
  local restored="$made 修復"
  mkdir -p "$restored"
  "$linux/tests/browser/seed_database" "$restored" 8002
  (cd "$made" && "${maker}_tool" backup . ../備份.mbf)
  (cd "$restored" && "${restorer}_tool" restore . ../備份.mbf)
  rm "$scratch/備份.mbf"
  read_alike "$restored"
  local table
  for table in Employee ProductCategory Product ServerSetup; do
    diff <(linux_db query "$made/Brakvellion.mem" "$table" 'true' 2>/dev/null) \
      <(linux_db query "$restored/Brakvellion.mem" "$table" 'true' 2>/dev/null)
  done
}

echo "archive made on Linux, restored on Windows"
restore_across "$made_on_linux" linux windows
echo "archive made on Windows, restored on Linux"
restore_across "$made_on_windows" windows linux
echo "cross-system files: same format both ways"
