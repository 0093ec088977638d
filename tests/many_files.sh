#!/bin/sh
# Runs the command-line guide's recipe for many files at once, exactly as
# the guide gives it, on sample files, and checks every difference against a
# single run of xminy.
#   many_files.sh GUIDE BINDIR MKFIELDS
set -eu
readme=$1 bindir=$2 mkfields=$3
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
cd "$top"
"$mkfields" sample >/dev/null
mkdir model "model/a folder with blanks"
for k in 1 2 3 4 5; do cp sample/file1.rec "model/run$k.rec"; done
cp sample/file1.rec "model/a folder with blanks/run6.rec"
cp sample/file2.rec clim.rec
# The recipe: the sh block after the marker line.
awk '/many-files recipe/ { found = 1; next } found && /^```sh/ { on = 1; next } on && /^```/ { exit } on' \
  "$readme" > recipe.sh
[ -s recipe.sh ] || { echo "no recipe found in $readme"; exit 1; }
PATH="$bindir:$PATH" sh recipe.sh
# One reference run.
mkdir ref && (cd ref && "$bindir/xminy" ../sample/file1.rec ../clim.rec out.rec >/dev/null)
for k in 1 2 3 4 5 6; do
  cmp "ref/out.rec" "diff/run$k.rec"
  tail -n 1 "diff/run$k.lst" | grep -q '^0--------  END  XMINY   -*       0$'
done
[ "$(ls diff | wc -l)" -eq 12 ]
# No run left anything in the shared folder.
[ ! -e fort.3 ] && [ ! -e Input_Cards ]
echo "recipe ran 6 differences"
