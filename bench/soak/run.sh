#!/usr/bin/env bash
# run.sh [BUILD_DIR] [MINUTES]: a long day of load on the real tavro program.
#
# tavro serves a catalogue of 5,000 products from a scratch folder; an admin
# session is opened; then for MINUTES (default 10) wrk keeps 100 connections
# busy with the mix of mix.lua (public list, product view, a logged-in list,
# update forms and updates with their version check, static files) while 50
# slow clients hold connections with requests that never end. Printed: the
# errors (socket errors and non-2xx replies), requests per second, the 99th
# percentile latency, the program's resident memory and open descriptors
# before the load, every minute (the last sample 5 s before the load ends)
# and once the load has gone, and the integrity check of the database file
# after the program has stopped.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
minutes=${2:-10}
products=5000
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tavro tavro-db http_clients bench_catalogue >/dev/null
tavro=$(realpath "$build/shell/tavro")
clients="$build/bench/http/http_clients"
check="$build/tools/tavro-db/tavro-db"

tmp=$(mktemp -d)
source bench/http/common.sh
trap 'stop_all; rm -rf "$tmp"' EXIT
ulimit -n 20000 2>/dev/null || ulimit -n "$(ulimit -Hn)"

site="$tmp/site"
port=$(free_port)
mkdir -p "$site"
cp -r www/. "$site"
"$build/bench/catalogue/bench_catalogue" fill "$site" "$products" "$port"
rm -f "$site/reference.sqlite"
start_tavro "$site"
base="http://127.0.0.1:$port/?page="
wait_until_up "${base}login"

login=$(curl -s -i "${base}checkLogin&id=admin&password=vqlmz")
session=$(grep -ao 'session=[0-9]*' <<<"$login" | head -1 | cut -d= -f2)
cookie=$(grep -aio '^Set-Cookie: tavro[0-9]*=[0-9a-f]*' <<<"$login" | cut -d' ' -f2)
[ -n "$session" ] && [ -n "$cookie" ] || { echo "the admin login failed" >&2; exit 1; }
for index in $(seq 0 20 $((products - 1))); do curl -s "${base}searchProduct&index=$index"; done |
  grep -ao 'selectProduct&oid=[0-9]*' | cut -d= -f2 | sort -u >"$tmp/oids"
echo "== tavro with $(wc -l <"$tmp/oids") products, $minutes minutes of wrk (100 connections) and 50 slow clients"

# "KB descriptors sockets" of the program, or nothing once it has gone.
# Under load the sockets are mostly the connections in flight, which come
# and go with every request; a leak shows in the other descriptors, and in
# the count once the load has gone.
usage() {
  local kb fds=0 sockets=0 target
  kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$tavro_pid/status" 2>/dev/null) || return 0
  for fd in "/proc/$tavro_pid/fd"/*; do
    target=$(readlink "$fd") || continue
    fds=$((fds + 1))
    [[ $target == socket:* ]] && sockets=$((sockets + 1))
  done
  echo "$kb $fds $sockets"
}

sample_every_minute() {
  for minute in $(seq 0 "$minutes"); do
    [ "$minute" -eq "$minutes" ] && sleep 55 || { [ "$minute" -gt 0 ] && sleep 60; }
    echo "$minute $(usage)"
  done >"$tmp/usage"
}

sleep 1
before=$(usage)
start_slow_clients "$port" 50
sleep 2
sample_every_minute &
sampler=$!
wrk -t2 -c100 -d"${minutes}m" --timeout 10s --latency -s bench/soak/mix.lua "http://127.0.0.1:$port" -- \
  "$session" "$tmp/oids" "$cookie" >"$tmp/wrk.txt"
wait "$sampler"
after_load_usage() { sleep 2; usage; }
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true; unset 'pids[-1]'
idle=$(after_load_usage)

cat "$tmp/wrk.txt"
echo "slow clients: $(cat "$tmp/slow-$port.txt")"
echo
row() { printf '%-16s %14s %12s %10s\n' "$@"; }
row "minute" "resident KB" "descriptors" "sockets"
row "before the load" $before
while read -r minute kb fds sockets; do
  row "$minute" "${kb:-gone}" "${fds:-gone}" "${sockets:-gone}"
done <"$tmp/usage"
row "after the load" ${idle:-gone gone gone}

alive=yes
if ! kill -0 "$tavro_pid" 2>/dev/null; then alive=no; fi
kill "$tavro_pid" 2>/dev/null || true
wait "$tavro_pid" 2>/dev/null && stopped=0 || stopped=$?
pids=()
echo "program: alive at the end: $alive; exit status after SIGTERM: $stopped"
echo "integrity check: $("$check" check "$site/Brakvellion.mem" 2>&1 | tr '\n' ' ')"

echo
awk -v m2="$(awk '$1 == 2' "$tmp/usage")" -v end="$(tail -1 "$tmp/usage")" -v before="x $before" -v after="x $idle" '
  /^Requests\/sec:/ { rate = $2 }
  /^ +99%/ { p99 = $2 }
  /Socket errors/ { gsub(",", ""); errors += $4 + $6 + $8 + $10 }
  /Non-2xx/ { errors += $NF }
  END {
    split(m2, a, " "); split(end, b, " "); split(before, c, " "); split(after, d, " ")
    printf "errors %d (target 0); %s requests/s; p99 %s\n", errors, rate, p99
    if (a[2] && b[2] && a[1] != b[1])
      printf "minute 2 to the end: memory %+.1f%%, descriptors %+.1f%% (target: within 10%%), other than sockets %d to %d\n",
             100 * (b[2] - a[2]) / a[2], 100 * (b[3] - a[3]) / a[3], a[3] - a[4], b[3] - b[4]
    else if (!b[2])
      print "minute 2 to the end: the program had gone"
    else
      print "minute 2 to the end: no samples between (a shorter run)"
    printf "idle before and after the load: descriptors %s and %s\n", c[3], d[3]
  }' "$tmp/wrk.txt"
echo "integrity check target: clean"
