#!/bin/sh
# codec_targets.sh LIBRARY LEVEL=PROGRAM ...: every level the host can run
# gives the digests of the library's own choice, case for case.
set -eu
library=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
host=$("$library" --levels)
"$library" > library.digests
ran=""
for pair in "$@"; do
  level=${pair%%=*}
  program=${pair#*=}
  case " $host " in
    *" $level "*) ;;
    *) echo "$level: this host cannot run it, left out"; continue ;;
  esac
  "$program" > "$level.digests"
  if ! cmp -s library.digests "$level.digests"; then
    echo "$level gives other bits than the library's choice:"
    diff library.digests "$level.digests" | head -20
    exit 1
  fi
  ran="$ran $level"
done
echo "the same bits on:$ran ($(wc -l < library.digests) cases)"
