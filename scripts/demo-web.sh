#!/usr/bin/env bash
# Builds the door and serves the web page with the door behind it on 127.0.0.1 port 8023
# (VORMICA_WEB_PORT): open http://127.0.0.1:8023/ in a browser. websockify serves the page
# and carries the browser's WebSocket to the door's telnet line (the socat recipe on the next
# port, loopback only), the door told UTF-8 (/E=utf-8). Ctrl-C stops it. The working directory
# is /tmp/vormica-web-demo (VORMICA_DEMO_DIR), where the profile files appear.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh socat websockify
command -v npm >/dev/null || bash scripts/deps.sh npm
cmake -S . -B build -DVORMICA_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target vormica
dir="${VORMICA_DEMO_DIR:-/tmp/vormica-web-demo}"
port="${VORMICA_WEB_PORT:-8023}"
door_port="${VORMICA_WEB_DOOR_PORT:-$((port + 1))}"
mkdir -p "$dir"
cp -n packaging/DOOR.DEF "$dir"/ 2>/dev/null || true
bash scripts/web-assets.sh build/web
pids=()
stop() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop EXIT
trap 'exit 0' INT TERM
VORMICA_DIR="$dir" VORMICA_PORT="$door_port" VORMICA_BIND=127.0.0.1 VORMICA_DOOR="$PWD/build/vormica" \
  VORMICA_NODE="auto /E=utf-8" sh packaging/vormica-socat &
pids+=($!)
websockify --web "$PWD/build/web" "127.0.0.1:$port" "127.0.0.1:$door_port" 2>"$dir/websockify.log" &
pids+=($!)
echo "Serving the page on http://127.0.0.1:$port/ (the door behind it on 127.0.0.1:$door_port)."
echo "Open it in a browser; each tab is a caller. Profile files go to $dir. Ctrl-C stops."
wait
