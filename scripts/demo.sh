#!/usr/bin/env bash
# Builds the door and runs it in this terminal as a local session on a copy of demo/. The
# caller's board session is plain text, so the door first offers color.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DVORMICA_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target vormica
dir="${VORMICA_DEMO_DIR:-/tmp/vormica-demo}"
mkdir -p "$dir"
cp -n demo/DOOR.DEF "$dir"/ 2>/dev/null || true
cp demo/DORINFO1.DEF "$dir"/  # written afresh for every call, as a board does
cd "$dir"
exec "$OLDPWD/build/vormica" "$@"
