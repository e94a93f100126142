#!/usr/bin/env bash
# run.sh [BUILD_DIR] [SECONDS]: the public catalogue under wrk.
#
# Requests per second of searchProduct as a visitor sees it (the first
# page, a name search, a category filter) over 10,000 products in 50
# categories and 50 styles, beside the same list built from SQLite by a
# reference page in the same server (same rows, an index on the product id).
# Each line runs ours, the reference, the reference, ours (SECONDS each) and
# compares the means, so that drift on a shared machine falls on both. Then
# the resident memory of the tavro program serving 100,000 products.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
seconds=${2:-5}
if [ ! -f "$build/CMakeCache.txt" ]; then cmake -S . -B "$build" -G Ninja >/dev/null; fi
cmake --build "$build" --target bench_catalogue tavro >/dev/null
bench="$build/bench/catalogue/bench_catalogue"
tavro=$(realpath "$build/shell/tavro")

tmp=$(mktemp -d)
source bench/http/common.sh
trap 'stop_all; rm -rf "$tmp"' EXIT

# A folder with the program's files and a filled database.
filled_folder() {
  mkdir -p "$1"
  cp -r www/. "$1"
  "$bench" fill "$@"
}

filled_folder "$tmp/10k" 10000
port=$(free_port)
"$bench" serve "$tmp/10k" "$port" &
pids+=($!)
base="http://127.0.0.1:$port/?page="
wait_until_up "${base}login" 300

category=$(curl -s "${base}searchProduct" | grep -o "<option value=[0-9]*>" | sed -n 8p | tr -dc 0-9)
name=$(printf '紅' | iconv -f UTF-8 -t BIG5 | od -An -tx1 | tr -d ' \n' | sed 's/\(..\)/%\1/g')
lines=("first page|" "name search|&name=$name" "category filter|&category=$category")

# Both pages must show the same list, or the figures compare nothing.
for line in "${lines[@]}"; do
  query=${line#*|}
  if ! cmp -s <(curl -s "${base}searchProduct$query") \
              <(curl -s "${base}searchProductReference$query" | sed 's/searchProductReference/searchProduct/g'); then
    echo "the reference page shows another list for '${line%%|*}'" >&2
    exit 1
  fi
done

# Requests per second on stdout; failed requests, if any, on stderr.
rate() {
  wrk -t2 -c32 -d"${seconds}s" -H "Connection: close" "$1" |
    awk -v url="$1" '/^Requests\/sec:/ { print $2 } /Socket errors|Non-2xx/ { print url ": " $0 > "/dev/stderr" }'
}

printf '%-18s %14s %14s %8s\n' "10,000 products" "ours req/s" "SQLite req/s" "ratio"
for line in "${lines[@]}"; do
  query=${line#*|}
  a1=$(rate "${base}searchProduct$query")
  b1=$(rate "${base}searchProductReference$query")
  b2=$(rate "${base}searchProductReference$query")
  a2=$(rate "${base}searchProduct$query")
  awk -v what="${line%%|*}" -v a1="$a1" -v a2="$a2" -v b1="$b1" -v b2="$b2" 'BEGIN {
    ours = (a1 + a2) / 2; theirs = (b1 + b2) / 2
    printf "%-18s %14.0f %14.0f %8.2f\n", what, ours, theirs, ours / theirs
  }'
done

# The program itself, started on a seeded database and on one with 100,000
# products, after serving each of the lines once.
resident_kb() {
  local folder=$1 port=$2
  mkfifo "$folder/console"
  (cd "$folder" && exec "$tavro" <console >tavro.log 2>&1) &
  local pid=$!
  pids+=("$pid")
  exec 3<>"$folder/console"
  wait_until_up "http://127.0.0.1:$port/?page=login" 300
  for line in "${lines[@]}"; do curl -s -o /dev/null "http://127.0.0.1:$port/?page=searchProduct${line#*|}"; done
  awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  exec 3>&-
}

echo
printf '%-18s %14s %14s\n' "tavro program" "resident KB" "file KB"
for products in 0 100000; do
  folder="$tmp/rss$products"
  port=$(free_port)
  filled_folder "$folder" "$products" "$port"
  kb=$(resident_kb "$folder" "$port")
  printf '%-18s %14s %14s\n' "$products products" "$kb" "$(($(stat -c %s "$folder/Brakvellion.mem") / 1024))"
done
