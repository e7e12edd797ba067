#!/usr/bin/env bash
# Memory of idle keep-alive connections, side by side: the native generated
# server, nginx (2 worker processes, as many as the engine has loops here) and
# h2o (2 threads) serve the same file on loopback. For each, 10,000
# connections (or the count given) each ask one request and then wait; the
# servers' resident memory (their processes and children, from /proc) is read
# before, while the connections wait and 3 s after they are closed
# (bench/idle_connections.py). Prints KB per waiting connection, and what is
# left after the close. Figures, not tests. Needs nginx and h2o (bash
# scripts/install-deps.sh --bench) and the native build (bash scripts/build.sh).
#
#   bash scripts/bench-idle.sh [connections, default 10000]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
count=${1:-10000}

for tool in nginx h2o python3; do
  if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
    echo "missing: $tool (bash scripts/install-deps.sh --bench)" >&2
    exit 1
  fi
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
exe=${SITEPACK_EXE:-$root/build/native/sitepack}
[ -f "$exe" ] || { echo "missing: $exe (bash scripts/build.sh)" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

site=$work/site
mkdir -p "$site"
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 > "$site/small.html"
chmod -R a+rX "$work"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
wait_for_port() {
  for _ in $(seq 1 300); do
    if python3 -c "import socket; socket.create_connection(('127.0.0.1',$1),timeout=1).close()" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# -- the generated server ---------------------------------------------------
(cd "$work" && "$exe" "$site" >/dev/null)
sitepod_port=$(free_port)
(cd "$work" && exec ./sitepod --host 127.0.0.1 --port "$sitepod_port" >/dev/null 2>"$work/sitepod.err") &
sitepod_pid=$!
pids+=($sitepod_pid)

# -- nginx ------------------------------------------------------------------
nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
worker_rlimit_nofile 30000;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 16384; }
http {
  access_log off;
  sendfile on;
  keepalive_timeout 75s;
  types { text/html html; }
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$nginx_port backlog=4096; root $site; }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/start.err" &
nginx_pid=$!
pids+=($nginx_pid)

# -- h2o --------------------------------------------------------------------
h2o_port=$(free_port)
cat > "$work/h2o.conf" <<CONF
listen:
  host: 127.0.0.1
  port: $h2o_port
num-threads: 2
max-connections: 30000
http1-request-timeout: 60
hosts:
  default:
    paths:
      /:
        file.dir: $site
CONF
h2o -c "$work/h2o.conf" >/dev/null 2>"$work/h2o.err" &
h2o_pid=$!
pids+=($h2o_pid)

wait_for_port "$sitepod_port"
wait_for_port "$nginx_port"
wait_for_port "$h2o_port"

echo "== $count idle keep-alive connections, each after one request (resident memory, KB) =="
printf '%-8s %10s %10s %10s %14s %14s %9s\n' server before idle after "KB/connection" "left after" answered
declare -A per_connection
for server in sitepod nginx h2o; do
  port_var=${server}_port
  pid_var=${server}_pid
  read -r before idle after answered < <(python3 bench/idle_connections.py "${!port_var}" "$count" "${!pid_var}" |
    sed -E 's/[a-z]+=//g')
  per=$(python3 -c "print(f'{($idle - $before) / $count:.2f}')")
  per_connection[$server]=$per
  printf '%-8s %10s %10s %10s %14s %14s %9s\n' "$server" "$before" "$idle" "$after" "$per" \
    "$((after - before))" "$answered"
done
python3 -c "
s, n, h = ${per_connection[sitepod]}, ${per_connection[nginx]}, ${per_connection[h2o]}
print(f'sitepod per connection: {s / n:.2f}x nginx, {s / h:.2f}x h2o')"
