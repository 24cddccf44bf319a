#!/usr/bin/env bash
# Builds the door in release mode (build-bench/) and measures it against its floors, door and
# floor runs alternating, and prints medians and ratios. Every run ends by itself; nothing is
# left running. Knobs: RUNS (whole-process runs per row, 5), IDLE_RUNS (3), IDLE_SECONDS (10),
# JOBS (build jobs, 4).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
RUNS=${RUNS:-5}
IDLE_RUNS=${IDLE_RUNS:-3}
IDLE_SECONDS=${IDLE_SECONDS:-10}
JOBS=${JOBS:-4}
build=$root/build-bench

bash scripts/deps.sh libbenchmark-dev  # Google Benchmark, for the in-process figures
echo "== building (release) in $build" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORMICA_TESTS=OFF -DVORMICA_BENCH=ON >/dev/null
cmake --build "$build" -j"$JOBS" >/dev/null
mkdir -p "$build/c"
for p in drive floor_start floor_echo floor_paste floor_stdin floor_list; do
  cc -O2 -Wall -o "$build/c/$p" "bench/$p.c"
done
door=$build/vormica
drive=$build/c/drive

work=$(mktemp -d /tmp/vormica-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A session directory: the caller BENCH CALLER on COM1 (the pseudo-terminal), color on.
make_session() {
  mkdir -p "$1"
  printf 'Jane\r\nSysop\r\nDORINFO1.DEF\r\nCOM1\r\nx\r\n5\r\n30\r\n' >"$1/DOOR.DEF"
  printf 'Bench Board\r\nJANE\r\nSYSOP\r\nCOM1\r\n19200 BAUD,N,8,1\r\n0\r\nBENCH\r\nCALLER\r\nTown\r\n2\r\n30\r\n60\r\n' >"$1/DORINFO1.DEF"
  : >"$1/CALLER.DAT"
}
# A profile file of `bytes` bytes: lines of up to 76 characters ending in CR LF.
make_profile() {
  awk -v n="$2" 'BEGIN {
    split("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor", w, " ");
    srand(1); size = 0;
    while (size < n) {
      l = ""; for (i = 0; i < 12; i++) l = l w[int(rand() * 12) + 1] " ";
      l = substr(l, 1, 76); printf "%s\r\n", l; size += length(l) + 2;
    } }' | head -c "$2" >"$1"
}

echo "== preparing files in $work" >&2
make_session "$work/s"
make_profile "$work/s/BIG.DAT" 10000000
make_profile "$work/s/MID.DAT" 1000000
# The same caller with standard input and output as the line (the end-of-input figure).
make_session "$work/stdio"
sed -i '4s/.*/STDIO\r/' "$work/stdio/DOOR.DEF"
make_session "$work/few"
for i in $(seq 1 7); do : >"$work/few/P$i.DAT"; done   # 10 files with DOOR.DEF, DORINFO1.DEF
make_session "$work/many"
(cd "$work/many" && seq -f 'P%06g.DAT' 1 99997 | xargs touch)  # 100 000 files

val() { tr ' ' '\n' | sed -n "s/^$1=//p"; }
median() { sort -g | awk '{a[NR] = $1} END {if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b == 0) print "-"; else printf "%.2f", a / b}'; }

declare -A out
collect() { out[$1]+="$2"$'\n'; }  # collect KEY VALUE
med() { printf '%s' "${out[$1]}" | median; }

echo "== idle at the menu, ${IDLE_SECONDS} s x ${IDLE_RUNS}" >&2
for _ in $(seq "$IDLE_RUNS"); do
  r=$("$drive" idle "$door" "$work/s" "$IDLE_SECONDS" door)
  collect idle_door "$(val cpu_us <<<"$r")"; collect idle_wake "$(val wakeups <<<"$r")"
  collect idle_bytes "$(val line_bytes <<<"$r")"
  r=$("$drive" idle "$build/c/floor_echo" "$work/s" "$IDLE_SECONDS" floor)
  collect idle_floor "$(val cpu_us <<<"$r")"; collect idle_floor_wake "$(val wakeups <<<"$r")"
done

echo "== start to first byte" >&2
for _ in $(seq $((RUNS * 4))); do
  collect start_door "$("$drive" start "$door" "$work/s" | val first_byte_us)"
  collect start_floor "$("$drive" start "$build/c/floor_start" "$work/s" | val first_byte_us)"
done

echo "== echo" >&2
for _ in $(seq "$RUNS"); do
  collect echo_door "$("$drive" echo "$door" "$work/s" 500 door | val echo_us)"
  collect echo_floor "$("$drive" echo "$build/c/floor_echo" "$work/s" 500 floor | val echo_us)"
done

echo "== hang-up and end of input to exit" >&2
for _ in $(seq $((RUNS * 2))); do
  collect hangup_door "$("$drive" hangup "$door" "$work/s" door | val exit_us)"
  collect hangup_floor "$("$drive" hangup "$build/c/floor_echo" "$work/s" floor | val exit_us)"
  collect eof_door "$("$drive" eof "$door" "$work/stdio" door | val exit_us)"
  collect eof_floor "$("$drive" eof "$build/c/floor_stdin" "$work/stdio" floor | val exit_us)"
done

echo "== paste at a question" >&2
for _ in $(seq "$RUNS"); do
  collect paste_door "$("$drive" paste "$door" "$work/s" 2000000 door | val paste_bytes_per_s)"
  collect paste_floor "$("$drive" paste "$build/c/floor_paste" "$work/s" 2000000 floor | val paste_bytes_per_s)"
done

echo "== listing" >&2
for _ in $(seq "$RUNS"); do
  r=$("$drive" list "$door" "$work/s" BIG sight)
  collect list_sight "$(val file_mb_per_s <<<"$r")"; collect rss_big "$(val maxrss_kb <<<"$r")"
  collect list_bytes "$(val line_bytes <<<"$r")"; collect list_prompts "$(val more_prompts <<<"$r")"
  collect list_ahead "$("$drive" list "$door" "$work/s" BIG ahead | val file_mb_per_s)"
  collect list_cat "$("$drive" cat "$work/s/BIG.DAT" | val file_mb_per_s)"
  r=$("$drive" list "$build/c/floor_list" "$work/s" BIG sight)
  collect list_floor_sight "$(val file_mb_per_s <<<"$r")"; collect list_floor_bytes "$(val line_bytes <<<"$r")"
  collect list_floor_ahead "$("$drive" list "$build/c/floor_list" "$work/s" BIG ahead | val file_mb_per_s)"
  collect list_floor_poll "$(FLOOR_LIST_POLL=1 "$drive" list "$build/c/floor_list" "$work/s" BIG sight | val file_mb_per_s)"
  r=$("$drive" list "$door" "$work/s" MID sight)
  collect rss_mid "$(val maxrss_kb <<<"$r")"
done

echo "== menu passes, 10 vs 100 000 files" >&2
for _ in $(seq "$RUNS"); do
  r=$("$drive" menu "$door" "$work/few" 200 view)
  collect menu_few "$(val pass_us <<<"$r")"; collect menu_bytes "$(val line_bytes_per_pass <<<"$r")"
  collect rss_menu "$(val maxrss_kb <<<"$r")"
  collect menu_many "$("$drive" menu "$door" "$work/many" 200 view | val pass_us)"
done

# Writes to the line per menu pass: 12 passes less 2, over 10 (each has its reading pause of
# 1.5 s). A pass is 15 output requests: the 12 of the menu, the echo of the letter, the line
# end of its Enter and the message; the letter and its Enter come in one read, and their echo
# and line end go in one write, so 14 writes.
writes_per_pass=-
calls_per_key=-
if command -v strace >/dev/null; then
  echo "== writes per menu pass (strace)" >&2
  count_writes() {
    DRIVE_WRAP="strace -qq -e trace=write -o $work/trace" "$drive" menu "$door" "$work/few" "$1" >/dev/null
    grep -c '^write(' "$work/trace"
  }
  w2=$(count_writes 2)
  w12=$(count_writes 12)
  writes_per_pass=$(awk -v a="$w2" -v b="$w12" 'BEGIN {printf "%.2f", (b - a) / 10}')
  # System calls per key typed at the menu's question: 110 keys less 10, over 100.
  count_calls() {
    DRIVE_WRAP="strace -qq -o $work/trace" "$drive" echo "$door" "$work/s" "$1" door >/dev/null
    grep -c . "$work/trace"
  }
  c10=$(count_calls 10)
  c110=$(count_calls 110)
  calls_per_key=$(awk -v a="$c10" -v b="$c110" 'BEGIN {printf "%.2f", (b - a) / 100}')
fi

echo "== in-process (Google Benchmark)" >&2
"$build/vormica_inproc_bench" --benchmark_min_time=0.2 --benchmark_format=console 2>/dev/null \
  >"$work/inproc.txt"
inproc() { grep "^$1 " "$work/inproc.txt" | tr ' ' '\n' | sed -n "s/^$2=//p"; }

# ---- The table ----
idle_d=$(med idle_door) idle_f=$(med idle_floor)
start_d=$(med start_door) start_f=$(med start_floor)
echo_d=$(med echo_door) echo_f=$(med echo_floor)
paste_d=$(med paste_door) paste_f=$(med paste_floor)
ls_=$(med list_sight) la=$(med list_ahead) lc=$(med list_cat)
lfs=$(med list_floor_sight) lfa=$(med list_floor_ahead) lfp=$(med list_floor_poll)
hangup_d=$(med hangup_door) hangup_f=$(med hangup_floor) eof_d=$(med eof_door) eof_f=$(med eof_floor)
# What a listing answered on sight can reach: the file at cat's rate plus, for each
# more-prompt, one round trip of the echo floor (the prompt out, its answer in).
big_bytes=$(stat -c %s "$work/s/BIG.DAT")
reach=$(awk -v b="$big_bytes" -v c="$lc" -v p="$(med list_prompts)" -v e="$echo_f" \
  'BEGIN {printf "%.2f", b / (b / (c * 1e6) + p * e / 1e6) / 1e6}')
mf=$(med menu_few) mm=$(med menu_many)
rss_session=$(printf '%s%s%s' "${out[rss_big]}" "${out[rss_mid]}" "${out[rss_menu]}" | sort -g | tail -1)
printf '\nmachine: %s cores, %s; medians of %s runs (idle: %s runs of %s s)\n\n' "$(nproc)" \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" "$RUNS" "$IDLE_RUNS" "$IDLE_SECONDS"
printf '| what | door | floor | ratio | target |\n|---|---|---|---|---|\n'
printf '| processor time waiting at the menu for %s s | %.0f us (%s wake-ups, %s bytes on the line) | %.0f us (floor_echo blocked in read) | - | under 1 ms |\n' \
  "$IDLE_SECONDS" "$idle_d" "$(med idle_wake)" "$(med idle_bytes)" "$idle_f"
printf '| writes to the line per output request (in-process) | %s / %s / %s | 1 | %s | 1 |\n' \
  "$(inproc BM_SenderPositionedColorLine writes_per_request)" "$(inproc BM_SenderColorShow writes_per_request)" \
  "$(inproc BM_SenderPlainLine writes_per_request)" "$(inproc BM_SenderPositionedColorLine writes_per_request)"
printf '| writes to the line per menu pass of 15 requests (strace) | %s | 14 | %s | 14 |\n' \
  "$writes_per_pass" "$(ratio "$writes_per_pass" 14)"
printf '| bytes added to a request (in-process: color line, prompt, plain line) | %s / %s / %s | 0 | - | 0 |\n' \
  "$(inproc BM_SenderPositionedColorLine bytes_added)" "$(inproc BM_SenderColorShow bytes_added)" \
  "$(inproc BM_SenderPlainLine bytes_added)"
printf '| bytes on the line per menu pass (B, empty name) / listing 10 MB | %s / %s | - | - | the screens own |\n' \
  "$(med menu_bytes)" "$(med list_bytes)"
printf '| process start to first byte on the line | %.0f us | %.0f us | %s | at most 2 |\n' \
  "$start_d" "$start_f" "$(ratio "$start_d" "$start_f")"
printf '| caller hangs up at a prompt, to the exit | %.0f us | %.0f us (floor_echo blocked in read) | %s | at most 1.5 |\n' \
  "$hangup_d" "$hangup_f" "$(ratio "$hangup_d" "$hangup_f")"
printf '| standard input ends at a prompt, to the exit | %.0f us | %.0f us (floor_stdin blocked in read) | %s | at most 1.5 |\n' \
  "$eof_d" "$eof_f" "$(ratio "$eof_d" "$eof_f")"
printf '| byte in to echo out over a pty | %.1f us | %.1f us | %s | at most 1.1 |\n' \
  "$echo_d" "$echo_f" "$(ratio "$echo_d" "$echo_f")"
printf '| system calls per key typed (strace) | %s | 2 (floor_echo: read, write) | - | at most 3 |\n' \
  "$calls_per_key"
printf '| a 2 MB paste at a question, taken and echoed | %.1f MB/s | %.1f MB/s (floor_paste: reads and echoes in blocks) | %s | at least 0.5 |\n' \
  "$(awk -v v="$paste_d" 'BEGIN {print v / 1e6}')" "$(awk -v v="$paste_f" 'BEGIN {print v / 1e6}')" "$(ratio "$paste_d" "$paste_f")"
printf '| listing 10 MB, more-prompts answered on sight | %s MB/s | %s MB/s (floor_list: the same listing in C, blocked in read); %s MB/s (floor_list waiting in poll, as a door must); %s MB/s (estimated: cat and %s echo-floor round trips) | %s / %s / %s | at least 0.9 |\n' \
  "$ls_" "$lfs" "$lfp" "$reach" "$(med list_prompts)" "$(ratio "$ls_" "$lfs")" "$(ratio "$ls_" "$lfp")" "$(ratio "$ls_" "$reach")"
printf '| listing 10 MB, answers typed ahead | %s MB/s | %s MB/s (cat); %s MB/s (floor_list) | %s of cat (%s of floor_list) | at least 0.8 of cat |\n' \
  "$la" "$lc" "$lfa" "$(ratio "$la" "$lc")" "$(ratio "$la" "$lfa")"
printf '| bytes on the line listing 10 MB: door / floor_list | %s / %s | - | %s | - |\n' \
  "$(med list_bytes)" "$(med list_floor_bytes)" "$(ratio "$(med list_bytes)" "$(med list_floor_bytes)")"
printf '| peak resident memory listing 1 MB / 10 MB | %s kB / %s kB | - | %s | under 4 MB, flat |\n' \
  "$(med rss_mid)" "$(med rss_big)" "$(ratio "$(med rss_big)" "$(med rss_mid)")"
printf '| menu pass (B, empty name), 100 000 files vs 10 | %.0f us | %.0f us | %s | at most 1.2 |\n' \
  "$mm" "$mf" "$(ratio "$mm" "$mf")"
printf '| peak resident memory of a whole session (largest of all runs) | %s kB | - | - | under 4 MB |\n' \
  "$rss_session"
printf '| sender, positioned color line (in-process) | %s | - | - | - |\n' \
  "$(grep '^BM_SenderPositionedColorLine ' "$work/inproc.txt" | awk '{print $2, $3}')"
printf '| screen model, one 80-column line (in-process) | %s | - | - | - |\n' \
  "$(grep '^BM_ScreenModelLine ' "$work/inproc.txt" | awk '{print $2, $3}')"
