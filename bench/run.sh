#!/usr/bin/env bash
# The speed benchmark: xminy on four workloads against three floors: the
# I/O of simply reading both inputs and writing the output in place, the
# same writing a new file and renaming it over the output (as every tool
# writes an output whole or not at all), and the arithmetic of the same
# difference written plainly in C (bench/plain_difference.c, -O3
# -march=native); then the same on one core (taskset), where xminy keeps to
# one thread (XMINY_THREADS as set around the script decides otherwise).
#
#   bench/run.sh [--scale S] [--runs N] [--dir DIR] [--quiet SECONDS]
#
# Each set of cases runs with the output to a file and to /dev/null, on all
# cores, on two and on one (taskset). For each case it prints the median
# time of xminy, its input throughput,
# the median ratios xminy/io (io: `cat file1 file2 >/dev/null; cp file1
# out`, the output truncated and written in place), xminy/new (the same
# with `cp file1 tmp; mv tmp out`) and xminy/floor (floor:
# plain_difference), each timed alternately with xminy in the same run
# after --quiet seconds (3) of rest, so that every command meets the same
# state of the page cache and the disk, and xminy's peak resident memory;
# then the
# time of a run on one field minus one field, the packing engine's ns a
# value and ratio to a copy (pack_bench), as the library picks its kernels
# and on every x86-64 level the machine runs, and rec2nc's and nc2rec's
# ratios to nccopy on records of one value (bench/remote.sh times the URL
# path, against nginx).
set -euo pipefail
BENCH_ARGS=("$@")
cd "$(dirname "$0")/.."
source bench/common.sh
bench_setup 5 xminy plain_difference rec2nc nc2rec

# Times the command line "$@" once, after a sync and a rest, in seconds.
timed() {
  sync
  sleep "$quiet"
  local t0 t1
  t0=$(now)
  "$@" >/dev/null
  t1=$(now)
  calc "$t1 - $t0"
}

io_only() { cat "$1" "$2" >/dev/null; cp "$1" "$out_floor"; }
io_new_file() { cat "$1" "$2" >/dev/null; cp "$1" floor.new && mv floor.new floor.out; }

# cases [OUT]: every case with xminy's output to a file (out.rec), or to
# OUT (/dev/null: the program's own cost, without the page cache's; the io
# floor then writes there too, and the new-file floor is not timed: its
# ratio shows as 0).
cases() {
  local out=${1:-out.rec}
  out_floor=floor.out
  [ "$out" = out.rec ] || out_floor=$out
  for density in 0 4; do
    for mode in pairwise broadcast; do
      f1=d${density}_1.rec
      f2=d${density}_2.rec
      [ "$mode" = broadcast ] && f2=d${density}_2one.rec
      cat "$f1" "$f2" >/dev/null  # both inputs in the page cache before timing
      "$bin/bench/plain_difference" "$f1" "$f2" floor.rec
      "$bin/xminy" "$f1" "$f2" out.rec >/dev/null
      cmp -s floor.rec out.rec || { echo "plain_difference and xminy differ on $f1 $f2" >&2; exit 1; }
      times=() io_ratios=() new_ratios=() floor_ratios=()
      for ((r = 0; r < runs; r++)); do
        io=$(timed io_only "$f1" "$f2")
        new=0
        [ "$out" = out.rec ] && new=$(timed io_new_file "$f1" "$f2")
        floor=$(timed "$bin/bench/plain_difference" "$f1" "$f2" "$([ "$out" = out.rec ] && echo floor.rec || echo "$out")")
        tool=$(timed "$bin/xminy" "$f1" "$f2" "$out")
        times+=("$tool")
        io_ratios+=("$(calc "$tool / $io")")
        new_ratios+=("$( [ "$out" = out.rec ] && calc "$tool / $new" || echo 0)")
        floor_ratios+=("$(calc "$tool / $floor")")
      done
      peak=$(/usr/bin/time -f %M "$bin/xminy" "$f1" "$f2" out.rec 2>&1 >/dev/null | tail -1)
      mb=$(( ($(stat -c %s "$f1") + $(stat -c %s "$f2")) / 1000000 ))
      tmed=$(printf '%s\n' "${times[@]}" | median)
      printf '%-22s %10.3f %10.0f %10.2f %10.2f %10.2f %10s\n' "density $density $mode" "$tmed" "$(calc "$mb / $tmed")" \
        "$(printf '%s\n' "${io_ratios[@]}" | median)" "$(printf '%s\n' "${new_ratios[@]}" | median)" \
        "$(printf '%s\n' "${floor_ratios[@]}" | median)" "$peak"
    done
  done
}

machine_line
header() { printf '%-22s %10s %10s %10s %10s %10s %10s\n' "$1" "xminy s" "MB/s in" xminy/io xminy/new xminy/floor "peak KiB"; }
header "case"
cases
header "output to /dev/null"
cases /dev/null

# One field minus one field, start to exit, averaged over 20 runs.
for density in 0 4; do
  t0=$(now)
  for ((r = 0; r < 20; r++)); do "$bin/xminy" d${density}_1one.rec d${density}_2one.rec out.rec >/dev/null; done
  t1=$(now)
  printf '%-22s %10.4f s per run\n' "density $density one field" "$(calc "($t1 - $t0) / 20")"
done

# The packing engine alone (pack_bench, built where Google Benchmark is):
# one field of 65341 values at 16 bits, in ns a value and in times a plain
# copy of the same doubles: as the library runs it (the vector width this
# machine's unit picks at start), then with the kernels built for each
# x86-64 level this machine runs (pack_bench_LEVEL, GCC on x86-64).
cmake --build "$bin" --target pack_bench >/dev/null 2>&1 || true
cmake --build "$bin" --target pack_bench_levels >/dev/null 2>&1 || true
codec_line() {  # codec_line LABEL PROGRAM
  "$2" --benchmark_format=csv --benchmark_min_time=0.2 --benchmark_filter='copy_floor|pack/16' \
    2>/dev/null | awk -F, -v label="$1" '$1 == "\"copy_floor\"" { copy = $3 }
                           $1 ~ /pack\/16/ { n = $1; gsub(/"/, "", n); t[n] = $3 }
                           END { for (n in t) printf "%-30s %8.2f ns a value %6.1f x memcpy\n", "codec " n " " label, t[n] / 65341, t[n] / copy }'
}
if [ -x "$bin/bench/pack_bench" ]; then
  codec_line "(library)" "$bin/bench/pack_bench"
  # The levels the dynamic loader says this machine supports.
  levels="x86-64 $(/lib64/ld-linux-x86-64.so.2 --help 2>/dev/null | awk '/x86-64-v[0-9] \(supported/ { print $1 }' | sort | tr '\n' ' ')"
  for level in $levels; do
    program="$bin/bench/pack_bench_${level//-/_}"
    [ -x "$program" ] && codec_line "($level)" "$program"
  done
fi

# The bridge on records of one value (200000 records of 1 x 1 at density 4,
# times the scale), against nccopy of rec2nc's netCDF file of the same
# data: each tool with every record listed and with --summary, medians of
# the runs, each after the rest.
if command -v nccopy >/dev/null; then
  tiny=tiny-$scale
  records=$(awk "BEGIN { printf \"%d\", 200000 * $scale }")
  [ -f "$tiny/1x1_1.rec" ] || { mkdir -p "$tiny" && "$bin/bench/mkworkload" "$tiny" --shape 1x1 --fields "$records" >/dev/null; }
  "$bin/rec2nc" "$tiny/1x1_1.rec" "$tiny/in.nc" >/dev/null
  bridge_median() { local t=(); for ((r = 0; r < runs; r++)); do t+=("$(timed "$@")"); done; printf '%s\n' "${t[@]}" | median; }
  copy=$(bridge_median nccopy "$tiny/in.nc" "$tiny/copy.nc")
  printf '%-30s %8.3f s\n' "nccopy, $records records" "$copy"
  for listing in "" --summary; do
    to=$(bridge_median "$bin/rec2nc" $listing "$tiny/1x1_1.rec" "$tiny/out.nc")
    from=$(bridge_median "$bin/nc2rec" $listing "$tiny/in.nc" "$tiny/out.rec")
    printf '%-30s %8.3f s %6.2f x nccopy\n' "rec2nc ${listing:-(every record)}" "$to" "$(calc "$to / $copy")"
    printf '%-30s %8.3f s %6.2f x nccopy\n' "nc2rec ${listing:-(every record)}" "$from" "$(calc "$from / $copy")"
  done
  rm -f "$tiny/copy.nc" "$tiny/out.nc" "$tiny/out.rec"
fi

# The same on two cores and on one: this shell, and so every command it
# starts, pinned.
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then
  taskset -cp 0,1 $$ >/dev/null
  header "two cores (taskset)"
  cases
  header "two cores, to /dev/null"
  cases /dev/null
fi
if command -v taskset >/dev/null; then
  taskset -cp 0 $$ >/dev/null
  header "one core (taskset)"
  cases
fi
rm -f floor.out floor.new floor.rec out.rec
