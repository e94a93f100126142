#!/usr/bin/env bash
# nginx_in_front_test.sh TAVRO SOURCE_DIR: Debian's nginx with the shipped
# packaging/nginx/tavro.conf (its ports and cache folder changed to scratch
# ones) in front of the tavro program. The public list and a product's page
# come from nginx's cache, still when the program has been stopped; a staff
# page passes through every time and is never cached; a session opened
# through nginx works through it.
set -euo pipefail
tavro=$(realpath "$1")
source_dir=$(realpath "$2")
command -v nginx >/dev/null || { echo "nginx is missing: scripts/install-deps.sh installs it" >&2; exit 1; }

tmp=$(mktemp -d)
source "$source_dir/bench/http/common.sh"
trap 'stop_all; rm -rf "$tmp"' EXIT

fail() {
  echo "FAILED: $*" >&2
  echo "--- tavro log" >&2; cat "$tmp/site/tavro.log" >&2 || true
  echo "--- nginx error log" >&2; cat "$tmp/nginx/error.log" >&2 || true
  exit 1
}

# The program: a first run stores the port and the automatic start (a new
# port takes effect at the next start), the second serves.
site="$tmp/site"
mkdir -p "$site"
cp -r "$source_dir/www/." "$site"
tavro_port=$(free_port)
(cd "$site" && printf 'setup\nport %s\nauto on\nsave\nexit\ny\n' "$tavro_port" | timeout 60 "$tavro" >setup.log 2>&1) ||
  fail "the first run that stores the server setup did not end"
mkfifo "$site/console"
(cd "$site" && exec "$tavro" <console >tavro.log 2>&1) &
tavro_pid=$!
pids+=("$tavro_pid")
exec 3<>"$site/console"
wait_until_up "http://127.0.0.1:$tavro_port/?page=login" 300

# nginx with the shipped configuration.
nginx_port=$(free_port)
mkdir -p "$tmp/nginx/cache"
sed -e "s|127.0.0.1:8001|127.0.0.1:$tavro_port|" -e "s|listen 80;|listen 127.0.0.1:$nginx_port;|" \
    -e "s|/var/cache/nginx/tavro|$tmp/nginx/cache|" "$source_dir/packaging/nginx/tavro.conf" >"$tmp/nginx/tavro.conf"
grep -q "127.0.0.1:$tavro_port" "$tmp/nginx/tavro.conf" && grep -q "listen 127.0.0.1:$nginx_port" "$tmp/nginx/tavro.conf" ||
  fail "the shipped configuration no longer has the upstream or listen lines this test adapts"
run_nginx "include $tmp/nginx/tavro.conf;"
front="http://127.0.0.1:$nginx_port/?page="
wait_until_up "${front}login" 100

# get NAME QUERY [curl options]: the reply's headers in $tmp/NAME.h, its body in $tmp/NAME.b.
get() {
  local name=$1 query=$2
  shift 2
  curl -s -D "$tmp/$name.h" -o "$tmp/$name.b" "$@" "$front$query" || true
}
status_of() { head -1 "$tmp/$1.h" | cut -d' ' -f2; }
cache_of() { grep -i '^X-Cache-Status:' "$tmp/$1.h" | tr -d '\r' | awk '{ print $2 }'; }

oid=$(curl -s "http://127.0.0.1:$tavro_port/?page=searchProduct" | grep -ao 'selectProduct&oid=[0-9]*' | head -1 | cut -d= -f2)
[ -n "$oid" ] || fail "the seeded catalogue lists no product"
public=("list|searchProduct" "display|selectProduct&oid=$oid")
for entry in "${public[@]}"; do
  name=${entry%%|*}
  get "$name-1" "${entry#*|}"
  get "$name-2" "${entry#*|}"
  [ "$(status_of "$name-2")" = 200 ] || fail "$name: status $(status_of "$name-2")"
  [ "$(cache_of "$name-2")" = HIT ] || fail "$name: the second request was $(cache_of "$name-2"), not a cache hit"
  cmp -s "$tmp/$name-1.b" "$tmp/$name-2.b" || fail "$name: the cached body differs from the first"
done

# A staff member logs in through nginx; the session works through it and
# is never cached.
session=$(curl -s -c "$tmp/cookies" --data "page=checkLogin&id=admin&password=vqlmz" "http://127.0.0.1:$nginx_port/" |
  grep -ao 'session=[0-9]*' | head -1 | cut -d= -f2)
[ -n "$session" ] || fail "the admin login through nginx failed"
for round in 1 2; do
  get "staff-$round" "searchProduct&session=$session" -b "$tmp/cookies"
  grep -aq "insertProductForm&session=$session" "$tmp/staff-$round.b" || fail "the staff list through nginx refused the session"
  [ "$(cache_of "staff-$round")" = BYPASS ] || fail "staff list, round $round: $(cache_of "staff-$round")"
done
get staff-cookie "searchProduct" -H "Cookie: x=1"
[ "$(cache_of staff-cookie)" = BYPASS ] || fail "a request with a cookie was $(cache_of staff-cookie)"

# The program stops; the public pages still come from the cache, the staff
# page does not.
kill "$tavro_pid"
wait "$tavro_pid" 2>/dev/null || true
(exec 4<>"/dev/tcp/127.0.0.1/$tavro_port") 2>/dev/null && fail "tavro still answers"
for entry in "${public[@]}"; do
  name=${entry%%|*}
  get "$name-stopped" "${entry#*|}"
  [ "$(status_of "$name-stopped")" = 200 ] || fail "$name with tavro stopped: status $(status_of "$name-stopped")"
  cmp -s "$tmp/$name-1.b" "$tmp/$name-stopped.b" || fail "$name with tavro stopped: another body"
done
get staff-stopped "searchProduct&session=$session" -b "$tmp/cookies"
[ "$(status_of staff-stopped)" = 502 ] || fail "the staff list with tavro stopped: status $(status_of staff-stopped), not 502"
echo "nginx in front: public pages from the cache (also with tavro stopped), staff pages passed through"
