# What the speed benchmarks share, sourced by bench/run.sh and
# bench/nc_run.sh: their options, the release build of what they time, the
# workload written once per scale by mkworkload, and small helpers.
#
#   bench_setup DEFAULT_RUNS TARGET...   parses --scale/--runs/--dir/--quiet
#   from "$@" of the script (passed as BENCH_ARGS), builds the targets and
#   mkworkload, writes the workload, and leaves the shell in its folder with
#   $bin, $scale and $runs set.

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
machine_line() {
  echo "machine: $(uname -m), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
}

bench_setup() {
  local default_runs=$1; shift
  scale=1 runs=$default_runs quiet=3
  local dir=build/bench-data
  set -- "${BENCH_ARGS[@]}" -- "$@"
  while [ "$1" != -- ]; do
    case "$1" in
      --scale) scale=$2; shift 2 ;;
      --runs) runs=$2; shift 2 ;;
      --dir) dir=$2; shift 2 ;;
      --quiet) quiet=$2; shift 2 ;;
      *) echo "usage: $0 [--scale S] [--runs N] [--dir DIR] [--quiet SECONDS]" >&2; exit 2 ;;
    esac
  done
  shift
  cmake --preset release >/dev/null
  cmake --build --preset release --target "$@" mkworkload >/dev/null
  bin=$PWD/build/release
  mkdir -p "$dir"
  local stamp="$dir/.scale-$scale"
  if [ ! -f "$stamp" ]; then
    rm -f "$dir"/.scale-* "$dir"/*.rec "$dir"/*.nc
    "$bin/bench/mkworkload" "$dir" --scale "$scale"
    touch "$stamp"
  fi
  cd "$dir"
}
