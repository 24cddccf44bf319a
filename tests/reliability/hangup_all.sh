#!/usr/bin/env bash
# Runs the hang-up test at every cut point, [repeats] times over (default 10), so cuts land
# at different moments of the door's work. Usage: hangup_all.sh [build-dir] [repeats]
set -euo pipefail
build="${1:-build-test}"
repeats="${2:-10}"
for i in $(seq "$repeats"); do
  VORMICA_HANGUP_STRIDE=1 "$build/test_reliability" --gtest_filter='HangUp.*' | grep -E 'hang-ups:|FAILED|PASSED'
done
