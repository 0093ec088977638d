#!/bin/sh
# Runs the README's recipes as written, with the built tools on the search
# path as the set-up command leaves them, on netCDF files like the field's:
# each recipe's result must be, at every place, time and level, what the cdo
# or NCO command its marker names gives. Then the README's Python lines, in
# the same folder, when the Python package is built.
#   readme_recipes.sh README BINDIR BRIDGEDIR PYTHON CORPUS [PACKAGE_DIR]
set -eu
readme=$1 bindir=$2 bridgedir=$3 python=$4 corpus=$5 package=${6:-}
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
cd "$top"
# The files the recipes name: model output (three variables, one on
# pressure levels, rows north to south, longitudes from -180, missing
# values), a second experiment whose variables ncks sorted, two years of
# days from 2000 (a leap year).
"$python" "$corpus" make model model.nc
cp model.nc expA.nc
"$python" "$corpus" make model_b b.nc && ncks -4 -O b.nc expB.nc && rm b.nc
"$python" "$corpus" make daily daily.nc
export PATH="$bindir:$bridgedir:$PATH"

# Each recipe: its marker line, then its sh block.
awk -v dir="$top" '
  /^<!-- recipe, checked against: / { n++; line = $0; sub(/^<!-- recipe, checked against: /, "", line); sub(/ -->$/, "", line)
                                      split(line, part, "; result ")
                                      print part[1] > (dir "/reference." n); print part[2] > (dir "/result." n)
                                      wait = 1; next }
  wait && /^```sh$/ { on = 1; wait = 0; next }
  on && /^```$/ { on = 0; next }
  on { print > (dir "/recipe." n) }' "$readme"
count=0
for recipe in recipe.*; do
  [ -e "$recipe" ] || { echo "no recipe found in $readme"; exit 1; }
  k=${recipe#recipe.}
  if ! sh -e "$recipe" > "log.$k" 2>&1; then
    echo "recipe $k failed:"; cat "$recipe" "log.$k"; exit 1
  fi
  sh -c "$(cat "reference.$k")" > /dev/null 2>&1
  compared=$("$python" "$corpus" against-cdo "$(cat "result.$k")" ref.nc)
  if [ "$compared" != same ]; then
    echo "recipe $k does not give what \"$(cat "reference.$k")\" gives: $compared"; cat "$recipe"; exit 1
  fi
  if grep -q "^xminy: .*pair" "log.$k"; then
    echo "recipe $k paired fields of different names or levels:"; cat "log.$k"; exit 1
  fi
  rm ref.nc
  count=$((count + 1))
done
echo "the README's $count recipes give what cdo and NCO give"

[ -n "$package" ] || exit 0
awk '/^<!-- python: run by / { wait = 1; next } wait && /^```python$/ { on = 1; wait = 0; next }
     on && /^```$/ { exit } on' "$readme" > lines.py
[ -s lines.py ] || { echo "no Python lines found in $readme"; exit 1; }
if ! env ${XMINY_PYTHON_LD_PRELOAD:+LD_PRELOAD="$XMINY_PYTHON_LD_PRELOAD"} \
     ${XMINY_PYTHON_ASAN_OPTIONS:+ASAN_OPTIONS="$XMINY_PYTHON_ASAN_OPTIONS"} PYTHONPATH="$package" "$python" lines.py \
     > python.log 2>&1; then
  echo "the README's Python lines failed:"; cat lines.py python.log; exit 1
fi
[ -s first_step.rec ] || { echo "the README's Python lines wrote no first_step.rec"; exit 1; }
# A reader who types them sees nothing but what they return.
[ ! -s python.log ] || { echo "the README's Python lines said something:"; cat python.log; exit 1; }
echo "the README's Python lines ran"
