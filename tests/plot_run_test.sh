#!/usr/bin/env bash
# Draws saved runs with scripts/plot-run.sh and checks that each gives a PNG
# of the expected size without a word from gnuplot, and that a run with no
# completed interval is refused.
set -euo pipefail
script=$1
fixtures=$2

if ! command -v gnuplot >/dev/null; then
  echo "SKIP: gnuplot is not installed (Debian package gnuplot-nox)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
fail() { echo "FAIL: $*"; status=1; }

# A PNG: its signature, then the IHDR chunk with width and height.
check_png() {
  local png=$1 header
  [ -s "$png" ] || { fail "$png was not written"; return; }
  header=$(od -An -tx1 -N24 "$png" | tr -d ' \n')
  [ "${header:0:16}" = 89504e470d0a1a0a ] || { fail "$png is not a PNG: $header"; return; }
  [ "${header:24:8}" = 49484452 ] || fail "$png has no IHDR chunk first"
  [ $((16#${header:32:8})) -eq 900 ] && [ $((16#${header:40:8})) -eq 500 ] ||
    fail "$png is not 900x500"
}

# log | expected result
cases=(
  "run-by-key.log|drawn"
  "run-failed.log|drawn"
  "no-interval.log|refused"
)
printf '\n0.000000 MB/s\n' >"$work/no-interval.log"
for entry in "${cases[@]}"; do
  log=${entry%%|*}
  expected=${entry##*|}
  input=$fixtures/$log
  [ -f "$input" ] || input=$work/$log
  png=$work/${log%.log}.png
  if bash "$script" "$input" "$png" >"$work/out" 2>"$work/err"; then
    [ "$expected" = drawn ] || { fail "$log was drawn, expected to be refused"; continue; }
    [ -s "$work/err" ] && fail "$log: unexpected messages: $(cat "$work/err")"
    [ "$(cat "$work/out")" = "$png" ] || fail "$log: did not name $png"
    check_png "$png"
  else
    [ "$expected" = refused ] || { fail "$log was refused: $(cat "$work/err")"; continue; }
    grep -q "no completed interval" "$work/err" || fail "$log: no reason given"
    [ ! -e "$png" ] || fail "$log: a PNG was written anyway"
  fi
done

# Without an output name the PNG goes beside the log.
cp "$fixtures/run-by-key.log" "$work/beside.log"
bash "$script" "$work/beside.log" >/dev/null
check_png "$work/beside.png"
exit $status
