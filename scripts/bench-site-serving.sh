#!/usr/bin/env bash
# What a site's host saves its visitors, beside nginx in the same run:
#  1. Revalidation: 304 answers per second (wrk, keep-alive, a 1 KiB file
#     asked with its own current tag in If-None-Match), and the ratio to
#     nginx answering the same way.
#  2. Bytes on the wire for the three largest files of the Python docs
#     (Debian's python3.11-doc) asked with a browser's Accept-Encoding:
#     the pod with gzip -9 and brotli -q 11 variants packed beside them, nginx
#     with "gzip on" (compressing as it sends), and the files themselves.
#  3. Entity tags computed on first use: how long after start the first
#     answer comes from a pod carrying a 1 GiB file (none is read at start),
#     beside nginx; and the first answer for that 1 GiB file, when the warming
#     thread has already hashed it and when a pod is asked for it at once,
#     beside sha256sum reading the same file.
# Figures, not tests. Needs wrk, nginx, brotli, python3.11-doc (bash
# scripts/install-deps.sh --bench) and the native build.
#
#   bash scripts/bench-site-serving.sh [seconds per wrk run, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
duration=${1:-5}
exe=${SITEPACK_EXE:-$root/build/native/sitepack}
docs=/usr/share/doc/python3.11/html

for tool in wrk nginx brotli gzip curl python3 sha256sum; do
  if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
    echo "missing: $tool (bash scripts/install-deps.sh --bench)" >&2
    exit 1
  fi
done
[ -d "$docs" ] || { echo "missing: $docs (bash scripts/install-deps.sh --bench)" >&2; exit 1; }
[ -f "$exe" ] || { echo "missing: $exe (bash scripts/build.sh)" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
wait_for_port() {
  for _ in $(seq 1 600); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1',$1),timeout=1).close()" 2>/dev/null && return 0
    sleep 0.01
  done
  echo "nothing listens on port $1" >&2
  return 1
}
ratio() { python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print(f'{a / b:.2f}' if b else 'n/a')" "$@"; }

start_nginx() {  # start_nginx NAME PORT ROOT EXTRA-HTTP-LINES
  local dir=$work/$1
  mkdir -p "$dir"
  cat > "$dir/nginx.conf" <<CONF
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/error.log;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  include /etc/nginx/mime.types;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  $4
  server { listen 127.0.0.1:$2 backlog=4096; root $3; }
}
CONF
  "$nginx_bin" -p "$dir" -c "$dir/nginx.conf" 2>"$dir/start.err" &
  pids+=($!)
}

pack_and_serve() {  # pack_and_serve DIR SITE PORT [pack options]: starts the pod in DIR
  local dir=$1 site=$2 port=$3
  shift 3
  mkdir -p "$dir"
  (cd "$dir" && "$exe" "$site" "$@" >/dev/null)
  (cd "$dir" && exec ./sitepod --host 127.0.0.1 --port "$port" >/dev/null 2>&1) &
  pids+=($!)
}

# -- 1. 304 answers per second ---------------------------------------------------
small=$work/small
mkdir -p "$small"
head -c 768 /dev/urandom | base64 -w 76 | head -c 1024 > "$small/page.html"
chmod -R a+rX "$work"
pod_port=$(free_port)
nginx_port=$(free_port)
pack_and_serve "$work/pod-small" "$small" "$pod_port"
start_nginx nginx-small "$nginx_port" "$small" ""
wait_for_port "$pod_port"
wait_for_port "$nginx_port"

tag_of() { curl -sI "http://127.0.0.1:$1/page.html" | tr -d '\r' | sed -n 's/^etag: //Ip'; }
not_modified_rate() {  # not_modified_rate PORT: 304s per second
  local tag out
  tag=$(tag_of "$1")
  [ "$(curl -s -o /dev/null -w '%{http_code}' -H "If-None-Match: $tag" "http://127.0.0.1:$1/page.html")" = 304 ] ||
    { echo 0; return; }
  out=$(wrk -t 2 -c 32 -d "${duration}s" -H "If-None-Match: $tag" "http://127.0.0.1:$1/page.html" 2>&1)
  sed -n 's/^Requests\/sec:[[:space:]]*\([0-9.]*\).*/\1/p' <<<"$out" | grep . || echo 0
}
echo "== revalidation: 304 answers per second (wrk -t2 -c32, keep-alive, ${duration} s)"
s=$(not_modified_rate "$pod_port")
n=$(not_modified_rate "$nginx_port")
printf '%-12s %12s %12s %14s\n' "" sitepod nginx sitepod/nginx
printf '%-12s %12.0f %12.0f %14s\n' "304/s" "$s" "$n" "$(ratio "$s" "$n")"

# -- 2. bytes on the wire for the Python docs' three largest files ------------------
docs_site=$work/docs
cp -r "$docs" "$docs_site"
largest=$(cd "$docs_site" && find . -type f -printf '%s %P\n' | sort -rn | sed -n 1,3p | cut -d' ' -f2)
for file in $largest; do
  gzip -9 -k -f "$docs_site/$file"
  brotli -q 11 -k -f "$docs_site/$file"
done
chmod -R a+rX "$work"
docs_pod_port=$(free_port)
docs_nginx_port=$(free_port)
pack_and_serve "$work/pod-docs" "$docs_site" "$docs_pod_port"
start_nginx nginx-docs "$docs_nginx_port" "$docs_site" \
  "gzip on; gzip_types text/css text/javascript application/javascript text/plain application/json;"
wait_for_port "$docs_pod_port"
wait_for_port "$docs_nginx_port"

wire_bytes() {  # wire_bytes PORT FILE: the body bytes sent to a browser's Accept-Encoding
  curl -s -o /dev/null -w '%{size_download}' -H 'Accept-Encoding: gzip, deflate, br, zstd' "http://127.0.0.1:$1/$2"
}
echo
echo "== bytes on the wire, Accept-Encoding: gzip, deflate, br, zstd (Python docs' three largest files)"
printf '%-26s %12s %12s %12s %14s %14s\n' file "as stored" sitepod nginx sitepod/nginx sitepod/stored
for file in $largest; do
  stored=$(stat -c %s "$docs_site/$file")
  s=$(wire_bytes "$docs_pod_port" "$file")
  n=$(wire_bytes "$docs_nginx_port" "$file")
  printf '%-26s %12s %12s %12s %14s %14s\n' "$file" "$stored" "$s" "$n" "$(ratio "$s" "$n")" "$(ratio "$s" "$stored")"
done

# -- 3. tags computed on first use, and warmed ---------------------------------------
big=$work/big
mkdir -p "$big"
head -c 1024 > "$big/index.html" < /dev/urandom
head -c $((1024 * 1024 * 1024)) /dev/zero | tr '\0' 'x' > "$big/huge.bin"
(cd "$work" && mkdir -p pod-big && cd pod-big && "$exe" "$big" >/dev/null)
chmod -R a+rX "$work"
# Milliseconds from starting a server to its first answer for /index.html.
first_answer_ms() {  # first_answer_ms PORT COMMAND...
  local port=$1
  shift
  python3 - "$port" "$@" <<'PY'
import socket, subprocess, sys, time
port, command = int(sys.argv[1]), sys.argv[2:]
start = time.monotonic()
server = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    while True:
        try:
            connection = socket.create_connection(("127.0.0.1", port), timeout=5)
            break
        except OSError:
            time.sleep(0.001)
    connection.sendall(b"GET /index.html HTTP/1.1\r\nhost: bench\r\nconnection: close\r\n\r\n")
    assert connection.recv(12) == b"HTTP/1.1 200"
    print(f"{(time.monotonic() - start) * 1000:.1f}")
finally:
    server.terminate()
    server.wait()
PY
}
big_port=$(free_port)
big_nginx_port=$(free_port)
mkdir -p "$work/nginx-big"
s=$(first_answer_ms "$big_port" "$work/pod-big/sitepod" --host 127.0.0.1 --port "$big_port")
cat > "$work/nginx-big/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx-big/nginx.pid;
error_log $work/nginx-big/error.log;
daemon off;
events { worker_connections 1024; }
http { access_log off; server { listen 127.0.0.1:$big_nginx_port; root $big; } }
CONF
n=$(first_answer_ms "$big_nginx_port" "$nginx_bin" -p "$work/nginx-big" -c "$work/nginx-big/nginx.conf")
echo
echo "== a pod carrying a 1 GiB file: from start to the first answer for a small page (ms)"
printf '%-12s %12s %12s %14s\n' "" sitepod nginx sitepod/nginx
printf '%-12s %12s %12s %14s\n' "first answer" "$s" "$n" "$(ratio "$s" "$n")"

# The 1 GiB file's first answer (head and tag), asked at once and after 30 s.
huge_first_ms() {  # huge_first_ms DELAY-SECONDS
  local port
  port=$(free_port)
  (cd "$work/pod-big" && exec ./sitepod --host 127.0.0.1 --port "$port" >/dev/null 2>&1) &
  local pid=$!
  wait_for_port "$port"
  sleep "$1"
  curl -s -o /dev/null -I -w '%{time_total}' "http://127.0.0.1:$port/huge.bin" | python3 -c 'import sys; print(f"{float(sys.stdin.read()) * 1000:.0f}")'
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}
cold=$(huge_first_ms 0)
warm=$(huge_first_ms 30)
hash_ms=$(python3 -c "import subprocess, time; t = time.monotonic(); subprocess.run(['sha256sum', '$big/huge.bin'], stdout=subprocess.DEVNULL); print(f'{(time.monotonic() - t) * 1000:.0f}')")
echo
echo "== the 1 GiB file's first HEAD answer (ms), beside sha256sum reading it"
printf '%-34s %10s %16s\n' "" ms "ms/sha256sum"
printf '%-34s %10s %16s\n' "asked at once after start" "$cold" "$(ratio "$cold" "$hash_ms")"
printf '%-34s %10s %16s\n' "asked 30 s after start (warmed)" "$warm" "$(ratio "$warm" "$hash_ms")"
printf '%-34s %10s\n' "sha256sum" "$hash_ms"
