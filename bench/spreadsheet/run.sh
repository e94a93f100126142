#!/usr/bin/env bash
# run.sh [BUILD_DIR] [PRODUCTS]: the product export and import beside the
# sqlite3 shell.
#
# Fills a database and a reference SQLite file with the same PRODUCTS
# products (100,000 by default; bench_catalogue fill), then times, each
# three times in turns: the program's export page (every product as UTF-8
# CSV, over loopback HTTP from the program's page table) and the sqlite3
# shell writing the same rows and columns (the lookup names by join) as CSV.
# Then the import of that file into the catalogue emptied of its products
# (bench_import: the import code without HTTP, as the file is larger than
# an upload may be; each line checked, stored with the character index and
# its history entry, committed) beside the sqlite3 shell's `.import` of the
# same file into a new database, each three times in turns from fresh
# copies, timed as whole commands. Prints the best time of each and the
# ratio (sqlite3 time / ours: 1.0 or more means ours is as fast or faster).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
products=${2:-100000}
if [ ! -f "$build/CMakeCache.txt" ]; then cmake -S . -B "$build" -G Ninja >/dev/null; fi
cmake --build "$build" --target bench_catalogue bench_import >/dev/null
bench="$build/bench/catalogue/bench_catalogue"

tmp=$(mktemp -d)
source bench/http/common.sh
trap 'stop_all; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/db"
cp -r www/. "$tmp/db"
"$bench" fill "$tmp/db" "$products" >/dev/null
port=$(free_port)
"$bench" serve "$tmp/db" "$port" &
pids+=($!)
base="http://127.0.0.1:$port/?page="
wait_until_up "${base}login" 300
session=$(curl -s -c "$tmp/cookies" -d "page=checkLogin&id=admin&password=vqlmz" "http://127.0.0.1:$port/" |
  grep -o "page=mainMenu&session=[0-9]*" | head -1 | tr -dc 0-9)

ours() { curl -s -b "$tmp/cookies" -o "$tmp/ours.csv" "${base}exportProduct&session=$session"; }
reference() {
  sqlite3 -csv "$tmp/db/reference.sqlite" \
    "SELECT p.id, p.name, c.name, s.name, u.name, p.purchasePrice, p.salePrice, p.totalQuantity, p.website,
            p.description
       FROM product p LEFT JOIN category c ON c.oid = p.category LEFT JOIN style s ON s.oid = p.style
            LEFT JOIN unit u ON u.oid = p.unit ORDER BY p.id DESC" >"$tmp/reference.csv"
}
seconds() { local start end; start=$(date +%s.%N); "$@"; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
best() { printf '%s\n' "$@" | sort -g | head -1; }

o=(); r=()
for _ in 1 2 3; do o+=("$(seconds ours)"); r+=("$(seconds reference)"); done
rows=$(($(wc -l <"$tmp/ours.csv") - 1))
[ "$rows" -ge "$products" ] || { echo "the export page gave $rows rows" >&2; exit 1; }
bo=$(best "${o[@]}"); br=$(best "${r[@]}")
printf '%-28s %10s %10s %8s\n' "export of $products products" "ours s" "sqlite3 s" "ratio"
printf '%-28s %10.3f %10.3f %8.2f\n' "CSV, best of 3" "$bo" "$br" "$(echo "$br / $bo" | bc -l)"
printf '%-28s %10s %10s\n' "bytes" "$(wc -c <"$tmp/ours.csv")" "$(wc -c <"$tmp/reference.csv")"

# The import. The server lets go of the file first.
stop_all
pids=()
mkdir -p "$tmp/empty"
cp "$tmp/db/Brakvellion.mem" "$tmp/empty/"
"$build/bench/spreadsheet/bench_import" empty "$tmp/empty"
fresh_copy() { rm -rf "$tmp/round" && mkdir "$tmp/round" && cp "$tmp/empty/Brakvellion.mem" "$tmp/round/"; }
ours_import() {
  "$build/bench/spreadsheet/bench_import" "$tmp/round" "$tmp/ours.csv" >"$tmp/import-steps.txt"
}
reference_import() {
  rm -f "$tmp/import.sqlite"
  sqlite3 "$tmp/import.sqlite" ".mode csv" ".import $tmp/ours.csv product"
}
oi=(); ri=()
for _ in 1 2 3; do fresh_copy; oi+=("$(seconds ours_import)"); ri+=("$(seconds reference_import)"); done
imported=$(sqlite3 "$tmp/import.sqlite" "SELECT count(*) FROM product")
[ "$imported" -ge "$products" ] || { echo "sqlite3 imported $imported rows" >&2; exit 1; }
boi=$(best "${oi[@]}"); bri=$(best "${ri[@]}")
printf '%-28s %10.3f %10.3f %8.2f\n' "import, best of 3" "$boi" "$bri" "$(echo "$bri / $boi" | bc -l)"
echo "our last import's steps: $(cat "$tmp/import-steps.txt")"
