#!/usr/bin/env bash
# Serving throughput, side by side: the generated server, nginx (2 worker
# processes, access log off, sendfile on) and Python's http.server serve the
# same small and large file on loopback; wrk measures each with the same
# settings, with keep-alive and with a new connection per request. Prints
# requests per second, transfer per second and the ratios. A figure, not a
# test. Needs nginx-light and wrk (bash scripts/install-deps.sh --bench) and a
# packer: SITEPACK_EXE, by default the native product build/native/sitepack
# (a Windows build's sitepack.exe runs under Wine).
#
#   bash scripts/bench-serving.sh [seconds per run, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

duration=${1:-3}
connections=${BENCH_CONNECTIONS:-32}
threads=${BENCH_THREADS:-2}
exe=${SITEPACK_EXE:-$root/build/native/sitepack}
[ -f "$exe" ] || { echo "missing: $exe (bash scripts/build.sh)" >&2; exit 1; }

# A Windows program (PE image, "MZ") runs under Wine and writes sitepod.exe.
run=()
output=sitepod
tools=(wrk nginx python3)
if [ "$(head -c 2 "$exe")" = MZ ]; then
  export WINEPREFIX=${BENCH_WINEPREFIX:-$root/build/bench-serving-wineprefix}
  export WINEDEBUG=-all
  run=(wine)
  output=sitepod.exe
  tools+=(wine)
fi

for tool in "${tools[@]}"; do
  if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
    echo "missing: $tool (bash scripts/install-deps.sh --bench)" >&2
    exit 1
  fi
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ "${#run[@]}" -gt 0 ]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The same two files for every server; readable by nginx's workers.
site=$work/site
mkdir -p "$site"
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 > "$site/small.html"
head -c $((1024 * 1024)) /dev/urandom > "$site/large.bin"
chmod -R a+rX "$work"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_for_port() {
  for _ in $(seq 1 600); do
    if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$1),timeout=1).close()" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# -- the generated server ---------------------------------------------------
if [ "${#run[@]}" -gt 0 ]; then wineboot -i >/dev/null 2>&1 || true; fi
(cd "$work" && "${run[@]}" "$exe" "$site" >/dev/null)
sitepod_port=$(free_port)
(cd "$work" && exec "${run[@]}" "./$output" --host 127.0.0.1 --port "$sitepod_port" >/dev/null 2>"$work/sitepod.err") &
pids+=($!)

# -- nginx ------------------------------------------------------------------
nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<EOF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 4096; }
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
  server { listen 127.0.0.1:$nginx_port; root $site; }
}
EOF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/start.err" &
pids+=($!)

# -- Python's http.server ---------------------------------------------------
python_port=$(free_port)
python3 -m http.server "$python_port" --bind 127.0.0.1 --directory "$site" >/dev/null 2>&1 &
pids+=($!)

wait_for_port "$sitepod_port"
wait_for_port "$nginx_port"
wait_for_port "$python_port"

# Prints "requests_per_second bytes_per_second" for one wrk run.
measure() {
  local url=$1 mode=$2 out
  local extra=()
  [ "$mode" = close ] && extra=(-H "Connection: close")
  out=$(wrk -t "$threads" -c "$connections" -d "${duration}s" "${extra[@]}" "$url" 2>&1)
  python3 - "$out" <<'EOF'
import re, sys
text = sys.argv[1]
rps = re.search(r"Requests/sec:\s*([\d.]+)", text)
rate = re.search(r"Transfer/sec:\s*([\d.]+)([KMG]?B)", text)
scale = {"B": 1, "KB": 1024, "MB": 1024**2, "GB": 1024**3}
errors = re.search(r"Socket errors:.*", text)
non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
print(rps.group(1) if rps else "0",
      float(rate.group(1)) * scale[rate.group(2)] if rate else 0,
      (errors.group(0).replace(" ", "_") if errors else "-") + (f"/non2xx:{non2xx.group(1)}" if non2xx else ""))
EOF
}

printf '%-8s %-9s %-8s %12s %12s  %s\n' file mode server "requests/s" "MiB/s" notes
declare -A results
for file in small.html large.bin; do
  for mode in keepalive close; do
    for server in sitepod nginx python; do
      port_var=${server}_port
      read -r rps rate notes < <(measure "http://127.0.0.1:${!port_var}/$file" "$mode")
      results[$file.$mode.$server]=$rps
      printf '%-8s %-9s %-8s %12.0f %12.1f  %s\n' "${file%%.*}" "$mode" "$server" "$rps" \
        "$(python3 -c "print($rate / 1048576)")" "$notes"
    done
  done
done

echo
printf '%-8s %-10s %16s %16s\n' file mode "sitepod/nginx" "sitepod/python"
for file in small.html large.bin; do
  for mode in keepalive close; do
    python3 - "${file%%.*}" "$mode" "${results[$file.$mode.sitepod]}" "${results[$file.$mode.nginx]}" \
      "${results[$file.$mode.python]}" <<'EOF'
import sys
file, mode, s, n, p = sys.argv[1], sys.argv[2], *map(float, sys.argv[3:])
ratio = lambda a, b: f"{a / b:.2f}" if b else "n/a"
print(f"{file:<8} {mode:<10} {ratio(s, n):>16} {ratio(s, p):>16}")
EOF
  done
done

if [ -s "$work/sitepod.err" ]; then
  echo
  echo "sitepod standard error (first lines; wrk ends its runs by cutting answers off):"
  head -5 "$work/sitepod.err"
fi
