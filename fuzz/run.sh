#!/usr/bin/env bash
# Runs every fuzz target on its seed corpus for [seconds] each (default 60), the targets in
# parallel. New inputs and any crash, leak or timeout go under the build directory; the exit
# status is 1 when a target failed. Usage: fuzz/run.sh [seconds] [build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-60}"
out="${2:-$root/build-fuzz}"
bash "$root/fuzz/build.sh" "$out"
targets=(door_def dropfile session viewer monitor_protocol)
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t" "$out/artifacts/$t"
  "$out/fuzz_$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$t/" \
    "$out/corpus/$t" "$root/fuzz/corpus/$t" >"$out/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then
    runs="$(grep -m1 '^stat::number_of_executed_units' "$out/$t.log" | awk '{print $2}')"
    echo "fuzz_$t: ${runs:-?} inputs in ${secs}s, no failure"
  else
    failed=1
    echo "fuzz_$t FAILED (log $out/$t.log, inputs in $out/artifacts/$t/):"
    grep -E 'ERROR|SUMMARY|Test unit written' "$out/$t.log" | head -5
  fi
done
exit "$failed"
