#!/usr/bin/env bash
# million.sh [BUILD_DIR] [PRODUCTS]: the tavro program over a catalogue of
# PRODUCTS (default 1,000,000) products, made by million_catalogue (names
# of Traditional-Chinese words and ASCII model numbers; no data files).
#
# Prints one table: the file's size, the time to make it, the time from
# starting tavro to its first answered page, its resident memory after the
# searches, the integrity check (tavro-db check), a backup as the program
# writes it, and the latencies (median and 99th percentile, one request at
# a time, as curl measures them) of the public list's first page and of
# name searches of 1, 2 and 4 characters (30 terms each).
#
# The catalogue made is kept in a cache folder ($TAVRO_BENCH_CACHE, else
# ~/.cache/tavro-bench) under its size and the names' seed, and the next run
# of the same size starts from a copy of it: making it is not what is
# measured. The table says which it did.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
products=${2:-1000000}
cmake --build "$build" --target million_catalogue tavro tavro-db >/dev/null
maker="$build/bench/search/million_catalogue"
tavro=$(realpath "$build/shell/tavro")
tmp=$(mktemp -d)
source bench/http/common.sh
trap 'stop_all; rm -rf "$tmp"' EXIT

folder="$tmp/catalogue"
mkdir -p "$folder"
cp -r www/. "$folder"
port=$(free_port)
# Seconds since the time stamp $1 (date +%s.%N).
since() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }'; }

cache=${TAVRO_BENCH_CACHE:-$HOME/.cache/tavro-bench}/million-$products-seed$("$maker" seed)
if [[ -f $cache/Brakvellion.mem ]]; then
  cp "$cache"/Brakvellion.mem "$cache"/terms-*.txt "$folder"
  "$maker" port "$folder" "$port"
  made="reused from $cache (made in $(cat "$cache/made-seconds") s by an earlier run)"
else
  start=$(date +%s.%N)
  "$maker" fill "$folder" "$products" "$port"
  seconds=$(printf '%.0f' "$(since "$start")")
  made="$seconds s, kept in $cache"
  mkdir -p "$cache.part"
  cp "$folder"/Brakvellion.mem "$folder"/terms-*.txt "$cache.part"
  echo "$seconds" >"$cache.part/made-seconds"
  rm -rf "$cache"
  mv "$cache.part" "$cache"
fi

row() { printf '%-34s %s\n' "$1" "$2"; }
# Median and 99th percentile, in milliseconds, of curl's total times (one a line, seconds).
latencies() { sort -n | awk '{ t[NR] = $1 * 1000 } END { i = int(NR * 0.99); if (i < 1) i = 1; printf "%.1f ms median, %.1f ms p99", t[int((NR + 1) / 2)], t[i] }'; }
time_of() { curl -s -o /dev/null -w '%{time_total}\n' "$1"; }

mkfifo "$folder/console"
start=$(date +%s.%N)
(cd "$folder" && exec "$tavro" <console >tavro.log 2>&1) &
pid=$!
pids+=("$pid")
exec 3<>"$folder/console"
base="http://127.0.0.1:$port/?page=searchProduct"
until curl -s -o /dev/null "$base"; do sleep 0.05; done
up=$(since "$start")

first_page=$(for _ in $(seq 50); do time_of "$base"; done | latencies)
searches=()
for length in 1 2 4; do
  searches+=("$(while read -r term; do time_of "$base&name=$term"; done <"$folder/terms-$length.txt" | latencies)")
done
rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
kill "$pid"
wait "$pid" 2>/dev/null || true
exec 3>&-
pids=()

start=$(date +%s.%N)
"$build/tools/tavro-db/tavro-db" check "$folder/Brakvellion.mem" >/dev/null
checked=$(since "$start")
backup=$("$maker" backup "$folder")

printf '%s products\n' "$products"
row "file size" "$(($(stat -c %s "$folder/Brakvellion.mem") / 1048576)) MiB"
row "made in (not measured)" "$made"
row "start-up to the first answered page" "$(printf '%.2f' "$up") s"
row "resident memory after the searches" "$((rss / 1024)) MiB"
row "integrity check (tavro-db check)" "$(printf '%.1f' "$checked") s"
row "backup (zstd archive)" "$backup s, $(($(stat -c %s "$folder/million.mbf") / 1048576)) MiB"
row "public list, first page" "$first_page"
row "name search, 1 character" "${searches[0]}"
row "name search, 2 characters" "${searches[1]}"
row "name search, 4 characters" "${searches[2]}"
