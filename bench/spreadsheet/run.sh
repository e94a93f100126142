#!/usr/bin/env bash
# run.sh [BUILD_DIR] [PRODUCTS]: the product export beside the sqlite3 shell.
#
# Fills a database and a reference SQLite file with the same PRODUCTS
# products (100,000 by default; bench_catalogue fill), then times, each
# three times in turns: the program's export page (every product as UTF-8
# CSV, over loopback HTTP from the program's page table) and the sqlite3
# shell writing the same rows and columns (the lookup names by join) as CSV.
# Prints the best time of each and the ratio (sqlite3 time / ours: 1.0 or
# more means ours is as fast or faster).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
products=${2:-100000}
if [ ! -f "$build/CMakeCache.txt" ]; then cmake -S . -B "$build" -G Ninja >/dev/null; fi
cmake --build "$build" --target bench_catalogue >/dev/null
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
session=$(curl -s -d "page=checkLogin&id=admin&password=vqlmz" "http://127.0.0.1:$port/" |
  grep -o "page=mainMenu&session=[0-9]*" | head -1 | tr -dc 0-9)

ours() { curl -s -o "$tmp/ours.csv" "${base}exportProduct&session=$session"; }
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
