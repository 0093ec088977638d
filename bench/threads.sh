#!/usr/bin/env bash
# One thread against two, on fields large and small: xminy with
# XMINY_THREADS=1 (one thread), XMINY_THREADS=2 (a second thread on every
# field) and unset (the cores and the field size decide), idle and beside
# as many busy processes as the machine has cores. A second thread must
# never cost more wall time than one.
#
#   bench/threads.sh [--runs N]
#
# For 250000 fields of 1 x 1, 20000 of 64 x 32 and 500 of 256 x 255 (density
# 4, each minus one field), it prints the median wall and CPU seconds of
# each setting.
set -euo pipefail
runs=5
[ "${1:-}" = --runs ] && runs=$2
cd "$(dirname "$0")/.."
source bench/common.sh
cmake --preset release >/dev/null
cmake --build --preset release --target xminy mkworkload >/dev/null
bin=$PWD/build/release
dir=build/bench-data/threads
mkdir -p "$dir"
cd "$dir"
for shape in 1x1:250000 64x32:20000 256x255:500; do
  [ -f "${shape%%:*}_1.rec" ] || "$bin/bench/mkworkload" . --shape "${shape%%:*}" --fields "${shape##*:}" >/dev/null
done

# Wall and CPU seconds of one run of xminy with XMINY_THREADS=$1 ("" unset).
timed() {
  local threads=$1 shape=$2
  sync
  env ${threads:+XMINY_THREADS=$threads} /usr/bin/time -f "%e %U %S" -o time.txt \
    "$bin/xminy" "${shape}_1.rec" "${shape}_2one.rec" out.rec >/dev/null
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' time.txt
}

busy=()
start_busy() { for _ in $(seq "$(nproc)"); do (while :; do :; done) & busy+=($!); done; }
stop_busy() { [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null; wait "${busy[@]}" 2>/dev/null || true; busy=(); }
trap stop_busy EXIT

machine_line
printf "%-10s %-6s %-10s %8s %8s\n" shape load threads "wall s" "cpu s"
for load in idle busy; do
  [ "$load" = busy ] && start_busy
  for shape in 1x1 64x32 256x255; do
    cat "${shape}_1.rec" "${shape}_2one.rec" >/dev/null
    for threads in 1 2 ""; do
      walls=() cpus=()
      for _ in $(seq "$runs"); do
        read -r w c < <(timed "$threads" "$shape")
        walls+=("$w") cpus+=("$c")
      done
      printf "%-10s %-6s %-10s %8s %8s\n" "$shape" "$load" "${threads:-cores}" \
        "$(printf '%s\n' "${walls[@]}" | median)" "$(printf '%s\n' "${cpus[@]}" | median)"
    done
  done
  stop_busy
done
rm -f out.rec time.txt
