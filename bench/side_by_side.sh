#!/usr/bin/env bash
# Two builds of the door and the floors through the same whole-process runs, alternating, and
# the medians side by side: what a change did, in one run on one machine.
#   bench/side_by_side.sh OLD_DOOR NEW_DOOR
# Knobs: RUNS (runs per row, 9). Needs the driver and floors of bench/run.sh, which it
# compiles into build-bench/c/ when they are not there.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: side_by_side.sh OLD_DOOR NEW_DOOR" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
old=$(realpath "$1") new=$(realpath "$2")
RUNS=${RUNS:-9}
c=build-bench/c
mkdir -p "$c"
for p in drive floor_echo floor_paste floor_stdin floor_list; do
  [ -x "$c/$p" ] && [ "$c/$p" -nt "bench/$p.c" ] || cc -O2 -Wall -o "$c/$p" "bench/$p.c"
done
drive=$c/drive

work=$(mktemp -d /tmp/vormica-side.XXXXXX)
trap 'rm -rf "$work"' EXIT
eval "$(sed -n '/^make_session()/,/^}/p;/^make_profile()/,/^}/p' bench/run.sh)"
make_session "$work/s"
make_profile "$work/s/BIG.DAT" 10000000
make_session "$work/stdio"
sed -i '4s/.*/STDIO\r/' "$work/stdio/DOOR.DEF"

val() { tr ' ' '\n' | sed -n "s/^$1=//p"; }
declare -A out
collect() { out[$1]+="$2"$'\n'; }
med() { printf '%s' "${out[$1]}" | sort -g | awk '{a[NR] = $1} END {if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

for _ in $(seq "$RUNS"); do
  for who in old new; do
    door=${!who}
    collect "hangup_$who" "$("$drive" hangup "$door" "$work/s" door | val exit_us)"
    collect "eof_$who" "$("$drive" eof "$door" "$work/stdio" door | val exit_us)"
    collect "echo_$who" "$("$drive" echo "$door" "$work/s" 500 door | val echo_us)"
    collect "paste_$who" "$("$drive" paste "$door" "$work/s" 2000000 door | val paste_bytes_per_s)"
    collect "sight_$who" "$("$drive" list "$door" "$work/s" BIG sight | val file_mb_per_s)"
    collect "ahead_$who" "$("$drive" list "$door" "$work/s" BIG ahead | val file_mb_per_s)"
  done
  collect hangup_floor "$("$drive" hangup "$c/floor_echo" "$work/s" floor | val exit_us)"
  collect eof_floor "$("$drive" eof "$c/floor_stdin" "$work/stdio" floor | val exit_us)"
  collect echo_floor "$("$drive" echo "$c/floor_echo" "$work/s" 500 floor | val echo_us)"
  collect paste_floor "$("$drive" paste "$c/floor_paste" "$work/s" 2000000 floor | val paste_bytes_per_s)"
  collect sight_floor "$("$drive" list "$c/floor_list" "$work/s" BIG sight | val file_mb_per_s)"
  collect sight_poll "$(FLOOR_LIST_POLL=1 "$drive" list "$c/floor_list" "$work/s" BIG sight | val file_mb_per_s)"
  collect ahead_floor "$("$drive" list "$c/floor_list" "$work/s" BIG ahead | val file_mb_per_s)"
  collect ahead_cat "$("$drive" cat "$work/s/BIG.DAT" | val file_mb_per_s)"
done

r() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
mb() { awk -v v="$1" 'BEGIN {printf "%.1f", v / 1e6}'; }
printf 'medians of %s runs, alternating\n\n' "$RUNS"
printf '| what | old | new | floor | ratio old / new |\n|---|---|---|---|---|\n'
# row WHAT KEY FLOOR_TEXT FLOOR_VALUE UNIT: the medians and each door over the floor.
row() {
  local o n
  o=$(med "$2_old") n=$(med "$2_new")
  printf '| %s | %s %s | %s %s | %s | %s / %s |\n' "$1" "$o" "$5" "$n" "$5" "$3" "$(r "$o" "$4")" "$(r "$n" "$4")"
}
row "hang-up at a prompt to the exit" hangup "$(med hangup_floor) us (floor_echo)" "$(med hangup_floor)" us
row "standard input's end to the exit" eof "$(med eof_floor) us (floor_stdin)" "$(med eof_floor)" us
row "byte in to echo out" echo "$(med echo_floor) us (floor_echo)" "$(med echo_floor)" us
out[paste_old]=$(printf '%s' "${out[paste_old]}" | awk '{printf "%.1f\n", $1 / 1e6}')
out[paste_new]=$(printf '%s' "${out[paste_new]}" | awk '{printf "%.1f\n", $1 / 1e6}')
pf=$(mb "$(med paste_floor)")
row "a 2 MB paste at a question" paste "$pf MB/s (floor_paste)" "$pf" MB/s
row "listing 10 MB on sight" sight "$(med sight_floor) MB/s (floor_list); $(med sight_poll) MB/s (floor_list in poll)" "$(med sight_floor)" MB/s
row "listing 10 MB typed ahead" ahead "$(med ahead_cat) MB/s (cat); $(med ahead_floor) MB/s (floor_list)" "$(med ahead_cat)" MB/s
echo
echo "ratios: the door over the first floor named (for times, lower is better; for rates, higher)"
