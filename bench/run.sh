#!/usr/bin/env bash
# The speed benchmark: xminy on four workloads against the floor of simply
# reading both inputs and writing the output.
#
#   bench/run.sh [--scale S] [--runs N] [--dir DIR]
#
# For each case it prints the median time of xminy, its input throughput,
# the median ratio to the floor (`cat file1 file2 >/dev/null; cp file1 out`,
# timed alternately with xminy in the same run) and the peak resident memory;
# then the time of a run on one field minus one field.
set -euo pipefail
BENCH_ARGS=("$@")
cd "$(dirname "$0")/.."
source bench/common.sh
bench_setup 5 xminy


machine_line
printf '%-22s %10s %10s %10s %10s %10s\n' case "xminy s" "floor s" "MB/s in" ratio "peak KiB"
for density in 0 4; do
  for mode in pairwise broadcast; do
    f1=d${density}_1.rec
    f2=d${density}_2.rec
    [ "$mode" = broadcast ] && f2=d${density}_2one.rec
    cat "$f1" "$f2" >/dev/null  # both inputs in the page cache before timing
    times=() floors=() ratios=()
    for ((r = 0; r < runs; r++)); do
      # Each timing starts with no dirty pages left by the one before.
      sync; t0=$(now); cat "$f1" "$f2" >/dev/null; cp "$f1" floor.out; t1=$(now)
      sync; t1b=$(now); "$bin/xminy" "$f1" "$f2" out.rec >/dev/null; t2=$(now)
      floor=$(calc "$t1 - $t0"); tool=$(calc "$t2 - $t1b")
      floors+=("$floor"); times+=("$tool"); ratios+=("$(calc "$tool / $floor")")
    done
    peak=$(/usr/bin/time -f %M "$bin/xminy" "$f1" "$f2" out.rec 2>&1 >/dev/null | tail -1)
    mb=$(( ($(stat -c %s "$f1") + $(stat -c %s "$f2")) / 1000000 ))
    tmed=$(printf '%s\n' "${times[@]}" | median)
    fmed=$(printf '%s\n' "${floors[@]}" | median)
    rmed=$(printf '%s\n' "${ratios[@]}" | median)
    printf '%-22s %10.3f %10.3f %10.0f %10.2f %10s\n' "density $density $mode" "$tmed" "$fmed" \
      "$(calc "$mb / $tmed")" "$rmed" "$peak"
  done
done

# One field minus one field, start to exit, averaged over 20 runs.
for density in 0 4; do
  t0=$(now)
  for ((r = 0; r < 20; r++)); do "$bin/xminy" d${density}_1one.rec d${density}_2one.rec out.rec >/dev/null; done
  t1=$(now)
  printf '%-22s %10.4f s per run\n' "density $density one field" "$(calc "($t1 - $t0) / 20")"
done
rm -f floor.out out.rec
