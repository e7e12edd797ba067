#!/usr/bin/env bash
# Serving figures, side by side: the generated server (native, or the Windows
# build under Wine), nginx (2 worker processes, as many as the engine has
# loops here; access log off, sendfile on) and, for throughput, Python's
# http.server serve the same files on loopback.
#  1. Throughput (wrk): 1 KiB with keep-alive at 32 and at 1,000 connections,
#     a new connection per request (wrk with "Connection: close", and ab
#     without keep-alive), a 1 MiB file; requests/s and the ratio.
#  2. Whether every one of 1,000 keep-alive connections opened at once is served.
#  3. A fresh client's answer time (median, 99th percentile, longest over 100
#     probes) while clients misbehave (scripts/serving_attacks.py): 1,000
#     slowloris connections together with 200 slow readers, then each attack
#     of its own.
#  4. Windows build only: beside two minimal Winsock servers under Wine that
#     answer a fixed 1 KiB keep-alive response (bench/winsock_*_server.cpp), a
#     completion-port one and a blocking thread-per-connection one.
# Figures, not tests. Needs wrk, ab, nginx, slowhttptest (bash
# scripts/install-deps.sh --bench) and the build (bash scripts/build.sh).
#
#   bash scripts/bench-serving.sh [native|windows] [seconds per wrk run, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=${1:-native}
duration=${2:-5}
case "$build" in
  native) exe=${SITEPACK_EXE:-$root/build/native/sitepack}; pod=sitepod ;;
  windows) exe=${SITEPACK_EXE:-$root/build/windows/sitepack.exe}; pod=sitepod.exe ;;
  *) echo "usage: $0 native|windows [seconds]" >&2; exit 2 ;;
esac

for tool in wrk ab nginx slowhttptest python3; do
  if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
    echo "missing: $tool (bash scripts/install-deps.sh --bench)" >&2
    exit 1
  fi
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -f "$exe" ] || { echo "missing: $exe (bash scripts/build.sh)" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ "$build" = windows ]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

run() {  # runs a program of the chosen build
  if [ "$build" = windows ]; then wine "$@"; else "$@"; fi
}
if [ "$build" = windows ]; then
  export WINEPREFIX=${BENCH_WINEPREFIX:-$root/build/bench-serving-wineprefix}
  export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
  wineboot -i >/dev/null 2>&1 || true
fi

# The same files for every server; readable by nginx's workers.
site=$work/site
mkdir -p "$site"
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 > "$site/small.html"
head -c $((1024 * 1024)) /dev/urandom > "$site/large.bin"
head -c $((20 * 1024 * 1024)) /dev/urandom > "$site/huge.bin"
chmod -R a+rX "$work"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_for_port() {
  for _ in $(seq 1 600); do
    if python3 -c "import socket; socket.create_connection(('127.0.0.1',$1),timeout=1).close()" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# -- the generated server ---------------------------------------------------
(cd "$work" && run "$exe" "$site" >/dev/null)
sitepod_port=$(free_port)
(cd "$work" && exec $( [ "$build" = windows ] && echo wine ) "./$pod" --host 127.0.0.1 --port "$sitepod_port" \
  >/dev/null 2>"$work/sitepod.err") &
pids+=($!)

# -- nginx ------------------------------------------------------------------
nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
worker_rlimit_nofile 20000;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 8192; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  types { text/html html; application/octet-stream bin; }
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$nginx_port backlog=4096; root $site; }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/start.err" &
pids+=($!)

# -- Python's http.server: a common baseline for serving a folder ------------
python_port=$(free_port)
/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$site" "$python_port" >/dev/null 2>&1 &
pids+=($!)

servers=(sitepod nginx)

# -- the Winsock reference servers (Windows build) --------------------------
if [ "$build" = windows ]; then
  for reference in winsock_completion_port_server winsock_blocking_server; do
    x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -static "bench/$reference.cpp" -o "$work/$reference.exe" -lws2_32
    port=$(free_port)
    wine "$work/$reference.exe" "$port" >/dev/null 2>&1 &
    pids+=($!)
    declare "${reference}_port=$port"
  done
  completion_port=$winsock_completion_port_server_port
  blocking_port=$winsock_blocking_server_port
fi

wait_for_port "$sitepod_port"
wait_for_port "$nginx_port"
wait_for_port "$python_port"

# Prints requests per second for one wrk run.
measure() {
  local url=$1 connections=$2 mode=$3 out
  local extra=()
  if [ "$mode" = ab ]; then
    # HTTP/1.0 without keep-alive: a new connection per request, the server closing.
    out=$(ab -q -c "$connections" -t "$duration" -n 1000000 "$url" 2>&1)
    sed -n 's/^Requests per second:[[:space:]]*\([0-9.]*\).*/\1/p' <<<"$out" | grep . || echo 0
    return
  fi
  [ "$mode" = close ] && extra=(-H "Connection: close")
  out=$(wrk -t 2 -c "$connections" -d "${duration}s" "${extra[@]}" "$url" 2>&1)
  sed -n 's/^Requests\/sec:[[:space:]]*\([0-9.]*\).*/\1/p' <<<"$out" | grep . || echo 0
}

ratio() { python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print(f'{a / b:.2f}' if b else 'n/a')" "$@"; }

echo "== throughput ($build build, requests/s, wrk -t2, ${duration} s per run)"
printf '%-34s %12s %12s %14s %12s %15s\n' case sitepod nginx sitepod/nginx python sitepod/python
for row in "small.html 32 keepalive 1 KiB, keep-alive, 32 connections" \
           "small.html 1000 keepalive 1 KiB, keep-alive, 1000 connections" \
           "small.html 32 close 1 KiB, a connection per request" \
           "small.html 32 ab 1 KiB, a connection per request (ab)" \
           "large.bin 32 keepalive 1 MiB, keep-alive, 32 connections"; do
  read -r file connections mode label <<<"$row"
  s=$(measure "http://127.0.0.1:$sitepod_port/$file" "$connections" "$mode")
  n=$(measure "http://127.0.0.1:$nginx_port/$file" "$connections" "$mode")
  p=$(measure "http://127.0.0.1:$python_port/$file" "$connections" "$mode")
  printf '%-34s %12.0f %12.0f %14s %12.0f %15s\n' "$label" "$s" "$n" "$(ratio "$s" "$n")" "$p" "$(ratio "$s" "$p")"
done

if [ "$build" = windows ]; then
  echo
  echo "== beside minimal Winsock servers under Wine (1 KiB keep-alive, wrk -t2 -c32, requests/s)"
  wait_for_port "$completion_port"
  wait_for_port "$blocking_port"
  s=$(measure "http://127.0.0.1:$sitepod_port/small.html" 32 keepalive)
  c=$(measure "http://127.0.0.1:$completion_port/small.html" 32 keepalive)
  b=$(measure "http://127.0.0.1:$blocking_port/small.html" 32 keepalive)
  printf '%-28s %12.0f\n' sitepod "$s" "completion-port reference" "$c" "blocking reference" "$b"
  printf 'sitepod/completion-port %.2f   sitepod/blocking %.2f\n' "$(ratio "$s" "$c")" "$(ratio "$s" "$b")"
fi

echo
echo "== 1,000 keep-alive connections opened at once, each asked twice: connections served"
for server in "${servers[@]}"; do
  port_var=${server}_port
  printf '%-10s %s\n' "$server" "$(python3 scripts/serving_attacks.py "${!port_var}" /small.html /huge.bin served-1000 |
    awk '{print $2}') of 1000"
done

echo
echo "== a fresh client's answer time while others misbehave (100 probes, ms)"
printf '%-10s %-40s %7s %7s %8s %8s %8s\n' server attack served failed median p99 longest
attacks=(slowloris-1000+slow-readers-200 slow-bodies-64 slow-readers-80 slowloris-1000 idle-200 keepalive-wrk-200
         resets-3000)
# nginx runs natively either way: its rows come with the native figures.
attacked=(sitepod)
[ "$build" = native ] && attacked+=(nginx)
for server in "${attacked[@]}"; do
  port_var=${server}_port
  for attack in "${attacks[@]}"; do
    python3 scripts/serving_attacks.py "${!port_var}" /small.html /huge.bin "$attack" |
      while read -r name served failed median p99 longest; do
        printf '%-10s %-40s %7s %7s %8s %8s %8s\n' "$server" "$name" "$served" "$failed" "$median" "$p99" "$longest"
      done
  done
done

if [ -s "$work/sitepod.err" ]; then
  echo
  echo "sitepod standard error, lines by count (wrk and the attacks end connections abruptly):"
  sort "$work/sitepod.err" | uniq -c | sort -rn | head -8
fi
