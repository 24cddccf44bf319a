#!/usr/bin/env bash
# Builds the door and its tests with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test; then the checks of the packaging, the configure step and the socat recipe.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# The folders of src/ include each other only downwards; the check's own test first. The check
# runs once src/ has the layered folders (src/record is the sign).
bash tests/layers/check_layers_test.sh
bash scripts/check_layers.sh
# The source keeps the house format (.clang-format, Debian's clang-format 14).
if command -v clang-format >/dev/null; then
  clang-format --dry-run --Werror src/*/*.cpp src/*/*.h src/main.cpp
  echo "format: src/ as .clang-format has it"
else
  echo "format: not checked (clang-format is not installed)"
fi
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVORMICA_SANITIZE=ON >/dev/null
cmake --build build-test -j"$(nproc)"
# The optimised door at build/vormica, as boards and benchmarks run it.
cmake -S . -B build -DVORMICA_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target vormica
# Every fuzz target for 15 seconds on its seed corpus (needs clang's libFuzzer; installed
# when root, else skipped).
if ! bash scripts/deps.sh clang >/dev/null 2>&1; then
  echo "fuzz: skipped (clang is not installed)"
else
  fuzz_status=0
  bash fuzz/run.sh 15 build-fuzz || fuzz_status=$?
  if [ "$fuzz_status" -eq 3 ]; then
    echo "fuzz: skipped (clang's libFuzzer is not available)"
  elif [ "$fuzz_status" -ne 0 ]; then
    exit "$fuzz_status"
  fi
fi
# The end-to-end tests once more, against the optimised build/vormica; then every test.
VORMICA_DOOR="$PWD/build/vormica" ctest --test-dir build-test --output-on-failure -j"$(nproc)" \
  --timeout 300 -R '^(e2e|reliability)\.'
ctest --test-dir build-test --output-on-failure -j"$(nproc)" --timeout 300
# Doors on two machines sharing a GlusterFS volume (needs root and FUSE; says when not run).
VORMICA_DOOR="$PWD/build/vormica" bash tests/gluster/run.sh
# The Debian package, configures without GoogleTest or libtelnet, the installed door, the
# units and the one-door recipes; then the release archives (qemu-user-static runs the arm
# doors; without it, and without lintian or strace, those checks are counted as not run).
bash scripts/deps.sh lintian strace qemu-user-static adduser python3 >/dev/null 2>&1 || true
packaging_status=0
bash tests/packaging/run.sh || packaging_status=$?
VORMICA_DOOR="$PWD/build/vormica" bash tests/ssh/run.sh || packaging_status=$?
bash tests/web/run.sh || packaging_status=$?
bash tests/release/run.sh
exit "$packaging_status"
