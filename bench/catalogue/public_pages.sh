#!/usr/bin/env bash
# public_pages.sh [BUILD_DIR] [SECONDS] [RUNS]: the public catalogue's two
# pages as the real tavro program serves them (from its reply cache) beside
# nginx (one worker process) serving the very same reply bodies as files:
# the list's first page and a product's page over 10,000 products, wrk with
# 50 connections and "Connection: close", SECONDS (default 5) each, RUNS
# (default 3) runs. Each run measures ours, nginx, nginx, ours and compares
# the means, so that drift on a shared machine falls on both.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
seconds=${2:-5}
runs=${3:-3}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target bench_catalogue tavro >/dev/null
tavro=$(realpath "$build/shell/tavro")

tmp=$(mktemp -d)
source bench/http/common.sh
trap 'stop_all; rm -rf "$tmp"' EXIT
ulimit -n 20000 2>/dev/null || ulimit -n "$(ulimit -Hn)"
chmod 755 "$tmp"

site="$tmp/site"
port=$(free_port)
mkdir -p "$site"
cp -r www/. "$site"
"$build/bench/catalogue/bench_catalogue" fill "$site" 10000 "$port"
start_tavro "$site"
ours="http://127.0.0.1:$port/?page="
wait_until_up "${ours}login" 300

oid=$(curl -s "${ours}searchProduct" | grep -ao 'selectProduct&oid=[0-9]*' | head -1 | cut -d= -f2)
mkdir -p "$tmp/www"
curl -s -o "$tmp/www/list.htm" "${ours}searchProduct"
curl -s -o "$tmp/www/display.htm" "${ours}selectProduct&oid=$oid"
nginx_port=$(free_port)
start_nginx "$nginx_port" "$tmp/www"
wait_until_up "http://127.0.0.1:$nginx_port/list.htm"

pages=("list, first page|${ours}searchProduct|http://127.0.0.1:$nginx_port/list.htm"
       "product display|${ours}selectProduct&oid=$oid|http://127.0.0.1:$nginx_port/display.htm")
printf '%-18s %4s %8s %12s %12s %8s %10s %10s\n' "page" "run" "bytes" "ours req/s" "nginx req/s" "ratio" "ours p99" "nginx p99"
for page in "${pages[@]}"; do
  IFS='|' read -r what mine theirs <<<"$page"
  bytes=$(curl -s "$mine" | wc -c)
  for run in $(seq 1 "$runs"); do
    read -r a1 pa1 ea1 < <(wrk_figures "$mine" "$seconds")
    read -r b1 pb1 eb1 < <(wrk_figures "$theirs" "$seconds")
    read -r b2 pb2 eb2 < <(wrk_figures "$theirs" "$seconds")
    read -r a2 pa2 ea2 < <(wrk_figures "$mine" "$seconds")
    [ $((ea1 + ea2 + eb1 + eb2)) -eq 0 ] || echo "$what, run $run: $((ea1 + ea2)) errors ours, $((eb1 + eb2)) nginx's" >&2
    awk -v what="$what" -v run="$run" -v bytes="$bytes" -v a1="$a1" -v a2="$a2" -v b1="$b1" -v b2="$b2" \
        -v pa1="$pa1" -v pa2="$pa2" -v pb1="$pb1" -v pb2="$pb2" 'BEGIN {
      ours = (a1 + a2) / 2; theirs = (b1 + b2) / 2
      printf "%-18s %4d %8d %12.0f %12.0f %8.2f %8.1fms %8.1fms\n", what, run, bytes, ours, theirs, ours / theirs,
             (pa1 + pa2) / 2, (pb1 + pb2) / 2
    }'
  done
done
