#!/usr/bin/env bash
# windows_program_test.sh CONSOLE_EXE TAVRO_DB_EXE SETUP_EXE SOURCE_DIR WINEPREFIX
#
# The Windows program under Wine, driven like a user and a browser would:
# 1. tavro-console.exe in a folder named 王小明\文件\Tavro seeds its
#    database, serves on a free port; a client here logs in as admin, adds a
#    category and a product and finds the product in the public list.
#    Ctrl+C ends it: the file passes tavro-db.exe's check and the backup on
#    exit is there.
# 2. An archive made here by tar (as the Linux program makes its backups)
#    restores: the database is byte for byte the archived one, and it serves.
# 3. The setup program installs silently, the installed program starts in
#    its working folder and serves, and the uninstaller leaves the database.
set -euo pipefail
console_exe=$(realpath "$1")
db_exe=$(realpath "$2")
setup_exe=$(realpath "$3")
source_dir=$(realpath "$4")
export WINEPREFIX=$5 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

tmp=$(mktemp -d)
source "$source_dir/bench/http/common.sh"
trap 'stop_all; rm -rf "$tmp"' EXIT

log_file=""
fail() {
  echo "FAILED: $*" >&2
  [ -n "$log_file" ] && { echo "--- program output" >&2; cat "$log_file" >&2 || true; }
  exit 1
}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi

# start_program EXE FOLDER: runs EXE in FOLDER under Wine, its standard input
# the pipe on descriptor 3, its output in FOLDER/console.log.
start_program() {
  local exe=$1 folder=$2
  rm -f "$folder/console" && mkfifo "$folder/console"
  log_file="$folder/console.log"
  (cd "$folder" && exec wine "$exe" <console >console.log 2>&1) &
  program_pid=$!
  pids+=("$program_pid")
  exec 3<>"$folder/console"
}

# type_line TEXT: what the user types, one line.
type_line() { printf '%s\r\n' "$1" >&3; }

# end_program: Ctrl+C (Wine hands SIGINT to the console control handler),
# then waits for the process to end.
end_program() {
  kill -INT "$program_pid"
  for _ in $(seq 1 600); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$program_pid" 2>/dev/null && fail "the program did not end after Ctrl+C"
  wait "$program_pid" 2>/dev/null || true
  exec 3>&-
}

# serve_on PORT: the server setup dialog stores PORT, and opened again (on
# the stored port) starts the server.
serve_on() {
  type_line setup
  type_line "port $1"
  type_line save
  type_line setup
  type_line start
  wait_until_up "http://127.0.0.1:$1/?page=login" 1800
}

big5() { printf '%s' "$1" | iconv -f UTF-8 -t BIG5; }
# holds TEXT: whether standard input holds TEXT's Big5 bytes (a pattern of
# Big5 bytes is no text in the UTF-8 locale, which Wine needs for the names).
holds() { LC_ALL=C grep -aqF "$(big5 "$1")"; }
public_list() { curl -s "http://127.0.0.1:$1/?page=searchProduct"; }

check_database() {
  (cd "$1" && wine "$db_exe" check Brakvellion.mem) >"$tmp/check.log" 2>&1 ||
    fail "tavro-db.exe check of $1/Brakvellion.mem: $(cat "$tmp/check.log")"
}

# --- 1. seed, serve, a staff member's changes, Ctrl+C ------------------------
site="$tmp/王小明/文件/Tavro"
mkdir -p "$site"
cp -r "$source_dir/www/." "$site"
port=$(free_port)
start_program "$console_exe" "$site"
type_line backup
type_line "everytime on"
type_line Esc
serve_on "$port"
grep -q "歡迎使用Tavro網上產品目錄系統." "$site/console.log" || fail "no welcome line in the log"

base="http://127.0.0.1:$port/"
session=$(curl -s -c "$tmp/cookies" --data "page=checkLogin&id=admin&password=vqlmz" "$base" |
  grep -ao 'session=[0-9]*' | head -1 | cut -d= -f2)
[ -n "$session" ] || fail "the admin login failed"
staff() { curl -s -b "$tmp/cookies" "$@"; }
staff --data-urlencode "name@"<(big5 "視窗類別") --data "page=insertProductCategory&session=$session&id=W1" "$base" \
  >"$tmp/category.htm"
holds "成功加入" <"$tmp/category.htm" || fail "the category was not added"
category=$(staff "${base}?page=insertProductForm&session=$session" | iconv -f BIG5 -t UTF-8 |
  grep -o "<option[^>]*value=['\"]\?[0-9]*['\"]\?[^>]*>視窗類別" | grep -o 'value=.[0-9]*' | grep -o '[0-9]*$' || true)
[ -n "$category" ] || fail "the product form offers no category 視窗類別"
staff --data-urlencode "name@"<(big5 "視窗測試產品") \
  --data "page=insertProduct&session=$session&id=WIN-1&category=$category&salePrice=12.5" "$base" >"$tmp/product.htm"
public_list "$port" | holds "視窗測試產品" || fail "the public list does not show the new product"

end_program
grep -q "Brakvellion0.mbf" <(ls "$site") || fail "no backup on exit (Brakvellion0.mbf) after Ctrl+C"
check_database "$site"
cp "$site/Brakvellion.mem" "$tmp/with-product.mem"
tar --zstd -cf "$site/linux.mbf" -C "$tmp" --transform 's/with-product/Brakvellion/' with-product.mem

# --- 2. a later change, then the archive made here restores -----------------
start_program "$console_exe" "$site"
serve_on "$port"
session=$(curl -s -c "$tmp/cookies" --data "page=checkLogin&id=admin&password=vqlmz" "$base" |
  grep -ao 'session=[0-9]*' | head -1 | cut -d= -f2)
staff --data-urlencode "name@"<(big5 "還原前的產品") --data "page=insertProduct&session=$session&id=WIN-2" "$base" >/dev/null
public_list "$port" | holds "還原前的產品" || fail "the second product was not added"
type_line backup
type_line restore
type_line linux.mbf
type_line y
for _ in $(seq 1 600); do
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$program_pid" 2>/dev/null && fail "the program did not end after the restore"
grep -q "修復完成. 請從新執行程式." "$site/console.log" || fail "the restore did not say it was done"
cmp -s "$site/Brakvellion.mem" "$tmp/with-product.mem" || fail "the restored database is not the archived one"
check_database "$site"
start_program "$console_exe" "$site"
serve_on "$port"
list=$(public_list "$port")
holds "視窗測試產品" <<<"$list" || fail "the restored database lost the archived product"
holds "還原前的產品" <<<"$list" && fail "the restored database still has the later product"
end_program

# --- 3. setup, the installed program, uninstall -----------------------------
# Wine links the prefix's desktop to the home folder: the shortcut goes to a
# desktop of the prefix's own instead.
user_folder=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -not -name Public | head -1)
if [ -L "$user_folder/Desktop" ]; then
  rm "$user_folder/Desktop" && mkdir "$user_folder/Desktop"
fi
wine "$setup_exe" /S
wineserver --wait
installed="$WINEPREFIX/drive_c/Program Files/Tavro"
work="$user_folder/AppData/Local/Tavro"
for file in tavro.exe tavro-console.exe tavro-db.exe uninstall.exe www/login.htm; do
  [ -f "$installed/$file" ] || fail "the setup program did not install $file"
done
[ -f "$work/login.htm" ] || fail "the setup program made no working folder with the served files"
ls "$user_folder/Desktop/"*.lnk >/dev/null 2>&1 || fail "the setup program made no desktop shortcut"
start_program "$installed/tavro-console.exe" "$work"
serve_on "$port"
end_program
[ -f "$work/Brakvellion.mem" ] || fail "the installed program made no database in its working folder"
wine "$installed/uninstall.exe" /S
wineserver --wait
[ -e "$installed/tavro.exe" ] && fail "the uninstaller left tavro.exe"
ls "$user_folder/Desktop/"*.lnk >/dev/null 2>&1 && fail "the uninstaller left the desktop shortcut"
[ -f "$work/Brakvellion.mem" ] || fail "the uninstaller removed the database"
rm -rf "$work"
echo "Windows program: served and changed from a Chinese-named folder, ended by Ctrl+C with its backup, restored a tar archive, installed, served and uninstalled"
