#!/usr/bin/env bash
# list_run.sh [BUILD_DIR] [SECONDS]: the public list of 20 products with
# thumbnails as a browser with a warm cache fetches it (the page, then each
# thumbnail asked again with its ETag and answered 304), on the tavro
# program beside nginx (one worker) serving a saved copy of the same page and
# the same photo folder. Visits per second; each side runs twice in turns
# (ours, nginx, nginx, ours) and the means are compared.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
seconds=${2:-5}
cmake --build "$build" --target bench_photos tavro >/dev/null
bench=$(realpath "$build/bench/photos/bench_photos")
tavro=$(realpath "$build/shell/tavro")

tmp=$(mktemp -d)
source bench/http/common.sh
trap 'stop_all; rm -rf "$tmp"' EXIT

mkdir -p "$tmp/site"
cp -r www/. "$tmp/site"
port=$(free_port)
"$bench" fill "$tmp/site" "$port"
start_tavro "$tmp/site"
wait_until_up "http://127.0.0.1:$port/?page=login" 300

mkdir -p "$tmp/static"
cp -r "$tmp/site/photos" "$tmp/static/"
curl -s "http://127.0.0.1:$port/?page=searchProduct" >"$tmp/static/list.html"
nginx_port=$(free_port)
start_nginx "$nginx_port" "$tmp/static"
wait_until_up "http://127.0.0.1:$nginx_port/list.html"

thumbnails=$(grep -o "photos/[0-9a-f]*/[0-9a-f]*\.jpg" "$tmp/static/list.html" | sort -u)
[ "$(echo "$thumbnails" | wc -l)" -eq 20 ] || { echo "the list shows no 20 thumbnails" >&2; exit 1; }

# visit_script PORT PAGE: a wrk script cycling through one warm-cache visit.
visit_script() {
  local file="$tmp/visit-$1.lua"
  {
    echo "local paths = { '$2' }"
    echo "local tags = { '' }"
    for t in $thumbnails; do
      etag=$(curl -s -D - -o /dev/null "http://127.0.0.1:$1/$t" | tr -d '\r' | awk -F': ' 'tolower($1)=="etag" {print $2}')
      echo "table.insert(paths, '/$t'); table.insert(tags, '$etag')"
    done
    cat <<'LUA'
local i = 0
request = function()
  i = i % #paths + 1
  local headers = { ["Connection"] = "close" }
  if tags[i] ~= "" then headers["If-None-Match"] = tags[i] end
  return wrk.format("GET", paths[i], headers)
end
LUA
  } >"$file"
  echo "$file"
}
ours_script=$(visit_script "$port" "/?page=searchProduct")
nginx_script=$(visit_script "$nginx_port" "/list.html")

# visits PORT SCRIPT: warm-cache visits per second (21 requests a visit).
visits() {
  wrk -t2 -c50 -d"${seconds}s" -s "$2" "http://127.0.0.1:$1/" | awk '/^Requests\/sec:/ { printf "%.0f\n", $2 / 21 }'
}
a=$(visits "$port" "$ours_script"); b=$(visits "$nginx_port" "$nginx_script")
c=$(visits "$nginx_port" "$nginx_script"); d=$(visits "$port" "$ours_script")
ours=$(( (a + d) / 2 )); theirs=$(( (b + c) / 2 ))
echo "public list of 20 products with thumbnails, warm cache (page + 20 x 304), ${seconds}s x 2 each"
printf "  tavro:  %6d visits/s\n  nginx:  %6d visits/s (static copy of the page)\n" "$ours" "$theirs"
awk -v o="$ours" -v n="$theirs" 'BEGIN { printf "  ratio:  %6.2f (tavro / nginx; target >= 0.8)\n", o / n }'
