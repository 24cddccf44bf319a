#!/usr/bin/env bash
# Builds the door and its tests with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVORMICA_SANITIZE=ON >/dev/null
cmake --build build-test -j"$(nproc)"
# The optimised door at build/vormica, as boards and benchmarks run it.
cmake -S . -B build -DVORMICA_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target vormica
ctest --test-dir build-test --output-on-failure -j"$(nproc)" --timeout 300
