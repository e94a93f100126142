#!/usr/bin/env bash
# run.sh [BUILD_DIR] [SECONDS]: our HTTP server beside nginx (one worker
# process, the same file), over loopback, in one run:
#   1. wrk, 50 connections, "Connection: close", SECONDS each: requests/s,
#      99th-percentile latency and errors for a small static file (ours and
#      nginx's) and for a login page of about 2 KB (ours);
#   2. the time of a normal request (200 in a row) while 200 slow clients
#      hold connections with requests that never end;
#   3. a burst of 2000 connections at the same moment: answered, reset,
#      failed, and their times.
# TAVRO_HTTP_BASELINE=PROGRAM measures a second build of bench_http_server
# beside ours in the same run (before and after a change).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
seconds=${2:-5}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target bench_http_server http_clients >/dev/null
server="$build/bench/http/bench_http_server"
clients="$build/bench/http/http_clients"
baseline=${TAVRO_HTTP_BASELINE:-}

tmp=$(mktemp -d)
source bench/http/common.sh
trap 'stop_all; rm -rf "$tmp"' EXIT
ulimit -n 20000 2>/dev/null || ulimit -n "$(ulimit -Hn)"

mkdir -p "$tmp/www"
chmod 755 "$tmp"
# A small style sheet, as the catalogue serves.
for i in $(seq 1 40); do echo ".c$i { color: #33$((i % 10)); margin: ${i}px; }"; done >"$tmp/www/style.css"

declare -A port
port[tavro]=$(free_port)
"$server" "${port[tavro]}" "$tmp/www" &
pids+=($!)
port[nginx]=$(free_port)
start_nginx "${port[nginx]}" "$tmp/www"
names=(tavro nginx)
if [ -n "$baseline" ]; then
  port[baseline]=$(free_port)
  "$baseline" "${port[baseline]}" "$tmp/www" &
  pids+=($!)
  names=(tavro baseline nginx)
fi
for name in "${names[@]}"; do wait_until_up "http://127.0.0.1:${port[$name]}/style.css"; done

echo "== wrk, 50 connections, Connection: close, ${seconds}s each"
printf '%-26s %12s %10s %8s\n' "target" "requests/s" "p99 ms" "errors"
declare -A rate p99
for name in "${names[@]}"; do
  targets=(style.css)
  [ "$name" != nginx ] && targets+=("?page=login")
  for target in "${targets[@]}"; do
    read -r r p e < <(wrk_figures "http://127.0.0.1:${port[$name]}/$target" "$seconds")
    rate[$name/$target]=$r
    p99[$name/$target]=$p
    printf '%-26s %12s %10s %8s\n' "$name /$target" "$r" "$p" "$e"
  done
done
for name in "${names[@]}"; do
  [ "$name" = nginx ] && continue
  awk -v s="${rate[$name/style.css]}" -v l="${rate[$name/?page=login]}" -v n="${rate[nginx/style.css]}" \
      -v ps="${p99[$name/style.css]}" -v pl="${p99[$name/?page=login]}" -v pn="${p99[nginx/style.css]}" \
      -v who="$name" 'BEGIN {
    printf "%s: static / nginx rate %.2f, login / nginx rate %.2f, p99 static / nginx %.1f, p99 login / nginx %.1f\n",
           who, s / n, l / n, ps / pn, pl / pn }'
done

echo "== a normal request (200 in a row) while 200 slow clients hold connections"
for name in "${names[@]}"; do
  target=/style.css
  [ "$name" != nginx ] && target="/?page=login"
  start_slow_clients "${port[$name]}" 200
  sleep 3
  printf '%-10s %s\n' "$name" "$("$clients" latency "${port[$name]}" "$target" 200)"
  kill "${pids[-1]}"
  wait "${pids[-1]}" 2>/dev/null || true
  unset 'pids[-1]'
done

echo "== a burst of 2000 connections at once"
for name in "${names[@]}"; do
  target=/style.css
  [ "$name" != nginx ] && target="/?page=login"
  printf '%-10s %s\n' "$name" "$("$clients" burst "${port[$name]}" 2000 "$target")"
done
