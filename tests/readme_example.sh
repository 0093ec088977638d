#!/bin/sh
# Runs the README's worked example as written: the tools on the search path
# as the set-up command leaves them, the sample files mkfields writes, and
# every "$ command" of the example's listings, whose output must be exactly
# the lines that follow it.
#   readme_example.sh README BINDIR RECLISTDIR
set -eu
readme=$1 bindir=$2 reclistdir=$3
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
# The set-up command, from its line in the README, without its build steps.
setup=$(grep -m 1 '^cmake --preset release && ' "$readme")
case $setup in
  *'export PATH="$PWD/build/release:$PWD/build/release/examples/reclist:$PATH" PYTHONPATH="$PWD/build/release/python-package" && mkfields build/sample && cd build/sample && xminy file1.rec file2.rec diff.rec') ;;
  *) echo "the set-up command is not the one this test knows: $setup"; exit 1 ;;
esac
export PATH="$bindir:$reclistdir:$PATH"
mkfields "$top/sample" >/dev/null
cd "$top/sample"
# The example's listings: the unnamed code blocks between its heading and
# the next section, split into commands and what they print.
awk '/^## A worked example/ { on = 1; next } on && /^## / { exit }
     on && /^```$/ { inside = !inside; next }
     on && inside { print }' "$readme" > "$top/example.txt"
[ -s "$top/example.txt" ] || { echo "no worked example found in $readme"; exit 1; }
awk -v dir="$top" '/^\$ / { n++; print substr($0, 3) > (dir "/cmd." n); close(dir "/cmd." n); printf "" > (dir "/want." n); next }
                   { print >> (dir "/want." n) }' "$top/example.txt"
n=0
for cmd in "$top"/cmd.*; do
  k=${cmd##*.}
  sh -c "$(cat "$cmd")" > "$top/got.$k" 2>/dev/null || true
  if ! cmp -s "$top/want.$k" "$top/got.$k"; then
    echo "\$ $(cat "$cmd") does not print what the README shows:"
    diff "$top/want.$k" "$top/got.$k" || true
    exit 1
  fi
  n=$((n + 1))
done
echo "the worked example ran $n commands as written"
