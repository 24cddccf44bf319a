#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan: the door's portable sources (the
# Linux platform and the commands on it are left out) and the in-memory fakes, compiled once and linked per target
# (with crypt(3), which the passwords use).
# Usage: fuzz/build.sh [build-dir]   (default: build-fuzz in the repository)
# Exits 3 when clang's libFuzzer is unavailable.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build-fuzz}"
cxx="${CXX_FUZZ:-clang++}"
targets=(door_def dropfile session viewer monitor_protocol)

probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
if ! command -v "$cxx" >/dev/null ||
   ! "$cxx" -fsanitize=fuzzer "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
  echo "fuzz/build.sh: $cxx with libFuzzer is not available" >&2
  exit 3
fi

flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined
       -fno-sanitize-recover=undefined -I"$root/src" -I"$root/tests")
mkdir -p "$out/obj"
sources=()
for f in "$root"/src/*/*.cpp "$root/tests/support/fakes.cpp" "$root/tests/support/world.cpp"; do
  case "$(basename "$f")" in linux_*) continue ;; esac
  # The commands beside the door are built on the Linux platform throughout.
  case "$f" in "$root"/src/cli/*) continue ;; esac
  sources+=("$f")
done
objs=()
pids=()
for f in "${sources[@]}"; do
  rel="${f#$root/}"
  o="$out/obj/${rel//\//_}.o"
  objs+=("$o")
  if [ ! -f "$o" ] || [ "$f" -nt "$o" ] || [ -n "$(find "$root/src" "$root/tests/support" -name '*.h' -newer "$o" -print -quit)" ]; then
    "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$f" -o "$o" &
    pids+=($!)
  fi
done
for p in "${pids[@]}"; do wait "$p"; done
pids=()
for t in "${targets[@]}"; do
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$root/fuzz/$t.cpp" "${objs[@]}" -lcrypt -o "$out/fuzz_$t" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
echo "fuzz targets in $out: ${targets[*]/#/fuzz_}"
