#!/usr/bin/env bash
# What the sysop's monitors cost the caller: a 1 MB listing answered on sight and typed ahead
# with 0, 1 and 8 monitors reading the node's socket, for two builds of the door side by side
# (runs alternating), and the listing typed ahead with nobody watching against `cat` of a file
# of the very bytes the door sent. Prints medians.
#   bench/monitors.sh OLD_DOOR NEW_DOOR
# Knobs: RUNS (runs per row, 9), SIZE (bytes of the listed file, 1000000).
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: monitors.sh OLD_DOOR NEW_DOOR" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
old=$(realpath "$1") new=$(realpath "$2")
RUNS=${RUNS:-9}
SIZE=${SIZE:-1000000}
c=build-bench/c
mkdir -p "$c"
[ -x "$c/drive" ] && [ "$c/drive" -nt bench/drive.c ] || cc -O2 -Wall -o "$c/drive" bench/drive.c
drive=$c/drive

work=$(mktemp -d /tmp/vormica-monitors.XXXXXX)
trap 'rm -rf "$work"' EXIT
eval "$(sed -n '/^make_session()/,/^}/p;/^make_profile()/,/^}/p' bench/run.sh)"
make_session "$work/s"
make_profile "$work/s/MID.DAT" "$SIZE"
# The bytes the door sends for the listing typed ahead, for cat to send the same.
DRIVE_SAVE=$work/sent.bin "$drive" list "$new" "$work/s" MID ahead >/dev/null

val() { tr ' ' '\n' | sed -n "s/^$1=//p"; }
declare -A out
collect() { out[$1]+="$2"$'\n'; }
med() { printf '%s' "${out[$1]}" | sort -g | awk '{a[NR] = $1} END {if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

for _ in $(seq "$RUNS"); do
  for how in sight ahead; do
    for n in 0 1 8; do
      for who in old new; do
        r=$(DRIVE_MONITORS=$n "$drive" list "${!who}" "$work/s" MID "$how")
        collect "${how}_${n}_${who}" "$(val seconds <<<"$r")"
        collect "${how}_${n}_${who}_cpu" "$(val door_cpu_us <<<"$r")"
      done
    done
  done
  collect cat "$(DRIVE_CAT_PROMPTS=1 "$drive" cat "$work/sent.bin" | val seconds)"
done

ms() { awk -v v="$1" 'BEGIN {printf "%.1f", v * 1000}'; }
cpu() { awk -v v="$1" 'BEGIN {printf "%.1f", v / 1000}'; }
r() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
printf 'medians of %s runs, alternating; a listing of %s bytes (%s bytes on the line)\n\n' \
  "$RUNS" "$SIZE" "$(stat -c %s "$work/sent.bin")"
printf '| listing | monitors | old ms (door CPU ms) | new ms (door CPU ms) | new / same with 0 |\n|---|---|---|---|---|\n'
for how in sight ahead; do
  for n in 0 1 8; do
    k=${how}_${n}
    printf '| %s | %s | %s (%s) | %s (%s) | %s |\n' "$how" "$n" \
      "$(ms "$(med "${k}_old")")" "$(cpu "$(med "${k}_old_cpu")")" \
      "$(ms "$(med "${k}_new")")" "$(cpu "$(med "${k}_new_cpu")")" \
      "$(r "$(med "${k}_new")" "$(med "${how}_0_new")")"
  done
done
echo
printf 'typed ahead, nobody watching: new door %s ms, cat of the same bytes %s ms: door : cat = %s\n' \
  "$(ms "$(med ahead_0_new)")" "$(ms "$(med cat)")" "$(r "$(med ahead_0_new)" "$(med cat)")"
