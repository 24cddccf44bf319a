#!/usr/bin/env bash
# The callers' data at 1 to 100 000 callers: a door before the store (OLD_DOOR, default
# /tmp/vormica-base) against this one, built in release mode, and the floor of the same
# prompts with one hash and no file work. Prints a Markdown table (see bench/callers.py).
#   bench/callers.sh [OLD_DOOR]
set -euo pipefail
cd "$(dirname "$0")/.."
old=${1:-/tmp/vormica-base}
JOBS=${JOBS:-4}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORMICA_TESTS=OFF >/dev/null
cmake --build build-bench -j"$JOBS" --target vormica >/dev/null
mkdir -p build-bench/c
cc -O2 -Wall -o build-bench/c/floor_signin bench/floor_signin.c -lcrypt
exec python3 bench/callers.py "$old" build-bench/vormica build-bench/c/floor_signin
