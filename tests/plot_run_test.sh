#!/usr/bin/env bash
# Draws saved runs (text lines and JSON Lines) with scripts/plot-run.sh and
# checks that each gives a PNG of the expected size without a word from
# gnuplot, that a run with no completed interval is refused, and what the
# script reads from each saved run in tests/fixtures/ (the benchmark
# harness's test reads the same text runs).
set -euo pipefail
script=$1
fixtures=$2

if ! command -v gnuplot >/dev/null; then
  echo "SKIP: gnuplot is not installed (Debian package gnuplot-nox)"
  exit 77
fi
# A JSON run needs jq; without it only the text runs are checked.
have_jq=yes
if ! command -v jq >/dev/null; then
  echo "NOTE: jq is not installed (Debian package jq): the JSON runs are not checked"
  have_jq=no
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
  "run-by-time.jsonl|drawn"
  "run-failed.jsonl|drawn"
  "no-interval.jsonl|refused"
)
printf '\n0.000000 MB/s\n' >"$work/no-interval.log"
{
  echo '{"event":"start","version":"0.2.0","device":"/dev/sdb1","size_bytes":67108864,"sector_bytes":512,"block_bytes":1048576}'
  echo '{"event":"summary","intervals":0,"seconds":0.0,"bytes":0,"mib_per_s":0.0,"ended_by":"key"}'
} >"$work/no-interval.jsonl"
for entry in "${cases[@]}"; do
  log=${entry%%|*}
  [ "$have_jq" = yes ] || [ "${log%.jsonl}" = "$log" ] || continue
  expected=${entry##*|}
  input=$fixtures/$log
  [ -f "$input" ] || input=$work/$log
  png=$work/${log%.*}.png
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

# What the script reads from each saved run: the script it hands to gnuplot,
# kept by a stand-in gnuplot, holds the intervals numbered from 1, the
# average line and the failure in the title.
mkdir "$work/bin"
printf '#!/bin/sh\ncat >"$PLOT_RUN_KEPT"\n' >"$work/bin/gnuplot"
chmod +x "$work/bin/gnuplot"
grep -q $'MB/s\r$' "$fixtures/run-by-key.log" ||
  fail "run-by-key.log has lost the carriage returns it was saved with"
# log | intervals | average | failure line
readings=(
  "run-by-key.log|2228.000000 2177.000000 2261.000000 2449.000000 2393.000000 2398.000000 2175.000000 2217.000000 2326.000000 2274.000000|2289.800000|"
  "run-failed.log|143.250000 151.000000 148.812500 97.437500||ReadFile() failed: 5"
  "run-by-time.jsonl|2956.000000 1994.000000 1033.000000 992.000000|1743.750000|"
  "run-failed.jsonl|5972.111554 2728.000000||ReadFile() failed: 5"
)
for entry in "${readings[@]}"; do
  IFS='|' read -r log intervals average failure <<<"$entry"
  [ "$have_jq" = yes ] || [ "${log%.jsonl}" = "$log" ] || continue
  kept=$work/${log%.*}.gp
  if ! PATH=$work/bin:$PATH PLOT_RUN_KEPT=$kept bash "$script" "$fixtures/$log" "$work/unused.png" \
    >/dev/null 2>"$work/err"; then
    fail "$log was refused: $(cat "$work/err")"
    continue
  fi
  data=$(sed -n '/^\$data << EOD$/,/^EOD$/p' "$kept" | sed '1d;$d')
  numbered=$(awk '$1 != NR { bad = 1 } END { print bad ? "no" : "yes" }' <<<"$data")
  [ "$numbered" = yes ] || fail "$log: intervals not numbered from 1: $data"
  read_intervals=$(awk '{ printf "%s%s", sep, $2; sep = " " }' <<<"$data")
  [ "$read_intervals" = "$intervals" ] || fail "$log: intervals $read_intervals, expected $intervals"
  if [ -n "$average" ]; then
    grep -qF "     $average with lines dt 2 lw 2 lc rgb \"#d62728\" title \"average $average MiB/s\"" \
      "$kept" || fail "$log: no average line at $average: $(grep -F 'with lines' "$kept")"
  else
    grep -qF 'each interval (no average: the run was not ended by a key)' "$kept" ||
      fail "$log: an average was drawn: $(grep -F 'with lines' "$kept")"
  fi
  if [ -n "$failure" ]; then
    grep -qxF "set title \"$log (ended by: $failure)\" noenhanced" "$kept" ||
      fail "$log: title $(grep '^set title' "$kept"), expected to name $failure"
  else
    grep -qxF "set title \"$log\" noenhanced" "$kept" ||
      fail "$log: title $(grep '^set title' "$kept"), expected $log alone"
  fi
done
exit $status
