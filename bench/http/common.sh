# Shell functions of the HTTP benchmarks (sourced by run.sh, and by any
# longer run over the catalogue): free ports, waiting for a server, nginx
# beside us, wrk figures, the hard clients of http_clients, and the tavro
# program itself.
#
# The caller sets: tmp (a scratch folder, removed by the caller), clients
# (the http_clients program) and, for start_tavro, tavro (the program);
# pids collects background processes for stop_all.

pids=()

stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}

# A loopback port nobody answers on.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# wait_until_up URL [TRIES]: TRIES (default 100) tries, a tenth of a second
# apart, until URL answers.
wait_until_up() {
  for _ in $(seq 1 "${2:-100}"); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "no answer from $1" >&2
  exit 1
}

# start_nginx PORT ROOT: nginx with one worker process serving ROOT.
start_nginx() {
  run_nginx "server { listen 127.0.0.1:$1; root $2; }"
}

# run_nginx HTTP_BLOCK: nginx with one worker process, everything it writes
# in $tmp/nginx, and HTTP_BLOCK inside its http block.
run_nginx() {
  local user_line=""
  [ "$(id -u)" -eq 0 ] && user_line="user $(id -un);"
  mkdir -p "$tmp/nginx"
  cat >"$tmp/nginx/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes 1;
worker_rlimit_nofile 8192;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  $1
}
CONF
  nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" &
  pids+=($!)
}

# wrk_figures URL SECONDS [CONNECTIONS]: "requests/s p99_ms errors" of wrk
# with "Connection: close" (errors: socket errors and non-2xx replies).
wrk_figures() {
  wrk -t2 -c"${3:-50}" -d"$2s" --latency -H "Connection: close" "$1" | awk '
    function ms(t) {
      if (t ~ /us$/) return t / 1000
      if (t ~ /ms$/) return t + 0
      if (t ~ /m$/) return t * 60000
      return t * 1000
    }
    /^Requests\/sec:/ { rate = $2 }
    /^ +99%/ { p99 = ms($2) }
    /Socket errors/ { gsub(",", ""); errors += $4 + $6 + $8 + $10 }
    /Non-2xx/ { errors += $NF }
    END { printf "%.0f %.1f %d\n", rate, p99, errors }'
}

# start_slow_clients PORT COUNT: COUNT slow clients in the background
# until stop_all; what they saw goes to $tmp/slow-PORT.txt.
start_slow_clients() {
  "$clients" slow "$1" "$2" >"$tmp/slow-$1.txt" &
  pids+=($!)
}

# start_tavro FOLDER: the tavro program in FOLDER with its console face
# reading from a pipe nobody writes to; tavro_pid is its process.
start_tavro() {
  mkfifo "$1/console"
  (cd "$1" && exec "$tavro" <console >tavro.log 2>&1) &
  tavro_pid=$!
  pids+=("$tavro_pid")
  exec 3<>"$1/console"
}
