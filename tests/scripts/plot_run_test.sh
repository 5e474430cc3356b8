#!/usr/bin/env bash
# Draws saved runs (text lines and JSON Lines) with scripts/plot-run.sh and
# checks that each gives a PNG of the expected size without a word from
# gnuplot (and a JSON run with parts a second one of the parts), that a run
# with no completed interval is refused, and what the script reads from each
# saved run in tests/fixtures/ (the benchmark harness's test reads the same
# text runs): the rates, the average, the failure, and from a JSON run with
# them each interval's p99 latency and the parts' rates.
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

# log | expected result | whether the parts are drawn too
cases=(
  "run-by-key.log|drawn|"
  "run-failed.log|drawn|"
  "no-interval.log|refused|"
  "run-by-time.jsonl|drawn|"
  "run-failed.jsonl|drawn|"
  "no-interval.jsonl|refused|"
  "run-with-statistics.jsonl|drawn|parts"
  "failed-with-latencies.jsonl|drawn|"
  "run-4k-q32.jsonl|drawn|parts"
  "profiles.jsonl|drawn|"
)
printf '\n0.000000 MB/s\n' >"$work/no-interval.log"
{
  echo '{"event":"start","version":"0.2.0","device":"/dev/sdb1","size_bytes":67108864,"sector_bytes":512,"block_bytes":1048576}'
  echo '{"event":"summary","intervals":0,"seconds":0.0,"bytes":0,"mib_per_s":0.0,"ended_by":"key"}'
} >"$work/no-interval.jsonl"
# A run with latencies that failed in its fourth interval: no summary, so
# no average and no parts.
{
  head -n 4 "$fixtures/run-with-statistics.jsonl"
  echo '{"event":"failure","step":"ReadFile","code":5,"message":"ReadFile() failed: 5"}'
} >"$work/failed-with-latencies.jsonl"
for entry in "${cases[@]}"; do
  IFS='|' read -r log expected with_parts <<<"$entry"
  [ "$have_jq" = yes ] || [ "${log%.jsonl}" = "$log" ] || continue
  input=$fixtures/$log
  [ -f "$input" ] || input=$work/$log
  png=$work/${log%.*}.png
  parts_png=$work/${log%.*}-parts.png
  if bash "$script" "$input" "$png" >"$work/out" 2>"$work/err"; then
    [ "$expected" = drawn ] || { fail "$log was drawn, expected to be refused"; continue; }
    [ -s "$work/err" ] && fail "$log: unexpected messages: $(cat "$work/err")"
    if [ -n "$with_parts" ]; then
      [ "$(cat "$work/out")" = "$png"$'\n'"$parts_png" ] ||
        fail "$log: did not name $png and $parts_png: $(cat "$work/out")"
      check_png "$parts_png"
    else
      [ "$(cat "$work/out")" = "$png" ] || fail "$log: did not name $png"
      [ ! -e "$parts_png" ] || fail "$log: a parts PNG was written without parts"
    fi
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
# log | intervals | average | failure line | p99 latencies | parts' rates
readings=(
  "run-by-key.log|2228.000000 2177.000000 2261.000000 2449.000000 2393.000000 2398.000000 2175.000000 2217.000000 2326.000000 2274.000000|2289.800000|||"
  "run-failed.log|143.250000 151.000000 148.812500 97.437500||ReadFile() failed: 5||"
  "run-by-time.jsonl|2956.000000 1994.000000 1033.000000 992.000000|1743.750000|||"
  "run-failed.jsonl|5972.111554 2728.000000||ReadFile() failed: 5||"
  "run-with-statistics.jsonl|828.685259 766.000000 828.000000 1028.000000 1049.000000|899.880096||7.700480 7.307264 7.110656 6.651904 5.472256|603.841859 640.163532 642.970175 583.723126 603.519072 612.792894 762.206444 562.567087 617.958831 635.346032 3543.642770 3957.746409 2837.773733 3586.781814 3546.965939 3096.626909"
  "failed-with-latencies.jsonl|828.685259 766.000000 828.000000||ReadFile() failed: 5|7.700480 7.307264 7.110656|"
  "run-4k-q32.jsonl|76975.024975 44815.000000 48976.000000|56928.690437||4.292608 7.569408 4.882432|6.809103 7.145912 7.155048 7.035671 7.258642 7.136866 7.069999 7.116406 7.069449 6.931673 7.003834 7.116623 7.034271 7.006818 7.012277 7.091663"
)
for entry in "${readings[@]}"; do
  IFS='|' read -r log intervals average failure p99s part_rates <<<"$entry"
  [ "$have_jq" = yes ] || [ "${log%.jsonl}" = "$log" ] || continue
  input=$fixtures/$log
  [ -f "$input" ] || input=$work/$log
  kept=$work/${log%.*}.gp
  if ! PATH=$work/bin:$PATH PLOT_RUN_KEPT=$kept bash "$script" "$input" "$work/unused.png" \
    >/dev/null 2>"$work/err"; then
    fail "$log was refused: $(cat "$work/err")"
    continue
  fi
  data=$(sed -n '/^\$data << EOD$/,/^EOD$/p' "$kept" | sed '1d;$d')
  numbered=$(awk '$1 != NR { bad = 1 } END { print bad ? "no" : "yes" }' <<<"$data")
  [ "$numbered" = yes ] || fail "$log: intervals not numbered from 1: $data"
  read_intervals=$(awk '{ printf "%s%s", sep, $2; sep = " " }' <<<"$data")
  [ "$read_intervals" = "$intervals" ] || fail "$log: intervals $read_intervals, expected $intervals"
  # The p99 latencies are a third column, drawn against the second y axis;
  # a run without them has neither.
  columns=$(awk '{ print NF }' <<<"$data" | sort -u)
  [ "$columns" = "$([ -n "$p99s" ] && echo 3 || echo 2)" ] ||
    fail "$log: $columns columns of data: $data"
  read_p99s=$(awk 'NF >= 3 { printf "%s%s", sep, $3; sep = " " }' <<<"$data")
  [ "$read_p99s" = "$p99s" ] || fail "$log: p99 latencies '$read_p99s', expected '$p99s'"
  if [ -n "$p99s" ]; then
    grep -qF '$data using 1:3 axes x1y2 with linespoints' "$kept" ||
      fail "$log: the p99 latencies are not drawn on the second axis: $(grep -F 'using' "$kept")"
  else
    ! grep -q 'y2' "$kept" || fail "$log: a second axis without latencies: $(grep 'y2' "$kept")"
  fi
  # The parts: numbered 1 to 16, from offset 0 to the device's end, with
  # their rates, drawn into OUT-parts.png.
  parts=$(sed -n '/^\$parts << EOD$/,/^EOD$/p' "$kept" | sed '1d;$d')
  read_rates=$(awk '{ printf "%s%s", sep, $4; sep = " " }' <<<"$parts")
  [ "$read_rates" = "$part_rates" ] || fail "$log: parts' rates '$read_rates', expected '$part_rates'"
  if [ -n "$part_rates" ]; then
    spans=$(awk '$1 != NR || $2 != end { bad = 1 } { end = $3 }
      END { print bad ? "broken" : NR " parts from 0 to " end }' <<<"$parts")
    device_bytes=268435456
    [ "$log" = run-4k-q32.jsonl ] && device_bytes=67108864
    [ "$spans" = "16 parts from 0 to $device_bytes" ] || fail "$log: parts $spans: $parts"
    grep -qxF "set output \"$work/unused-parts.png\"" "$kept" ||
      fail "$log: the parts are not drawn into unused-parts.png: $(grep '^set output' "$kept")"
    grep -qF 'plot $parts using 1:4 with boxes' "$kept" ||
      fail "$log: the parts are not plotted: $(grep -F 'plot' "$kept")"
  else
    ! grep -q 'parts' "$kept" || fail "$log: parts drawn without parts: $(grep 'parts' "$kept")"
  fi
  # Small blocks (below 64 KiB) are drawn in reads per second, the rest in
  # MiB/s.
  unit="MiB/s"
  label="MiB/s"
  if [ "$log" = run-4k-q32.jsonl ]; then
    unit=IOPS
    label="reads per second (IOPS)"
  fi
  grep -qxF "set ylabel \"$label\"" "$kept" ||
    fail "$log: y axis $(grep '^set ylabel' "$kept"), expected $label"
  if [ -n "$average" ]; then
    grep -qF "     $average with lines dt 2 lw 2 lc rgb \"#d62728\" title \"average $average $unit\"" \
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

# A profiles run: one bar a profile, its MiB/s with the band's whisker and
# its reads per second, read from the run's table; an interrupted profile
# labelled so; a profiles run without its table refused.
if [ "$have_jq" = yes ]; then
  jq -c 'if .event == "profiles" then .profiles[1].interrupted = true | .interrupted = true
         else . end' "$fixtures/profiles.jsonl" >"$work/interrupted.jsonl"
  head -n 5 "$fixtures/profiles.jsonl" >"$work/no-table.jsonl"
  # log | "N NAME MIB/S IOPS" a bar, then the first whisker's half-width
  bar_readings=(
    "$fixtures/profiles.jsonl|0 1M:8 2745.836109 2745.836;1 1M:1 2025.333333 2025.333;2 4K:32 313.800781 80333;3 4K:1 32.469646 8312.229|324.3656"
    "$work/interrupted.jsonl|0 1M:8 2745.836109 2745.836;1 1M:1(interrupted) 2025.333333 2025.333;2 4K:32 313.800781 80333;3 4K:1 32.469646 8312.229|324.3656"
  )
  for entry in "${bar_readings[@]}"; do
    IFS='|' read -r log expected whisker <<<"$entry"
    kept=$work/bars.gp
    PATH=$work/bin:$PATH PLOT_RUN_KEPT=$kept bash "$script" "$log" "$work/unused.png" >/dev/null ||
      { fail "$log was refused"; continue; }
    bars=$(sed -n '/^\$bars << EOD$/,/^EOD$/p' "$kept" | sed '1d;$d')
    read_bars=$(awk '{ printf "%s%s %s %s %s", sep, $1, $2, $3, $5; sep = ";" }' <<<"$bars")
    [ "$read_bars" = "$expected" ] || fail "$log: bars '$read_bars', expected '$expected'"
    awk -v w="$whisker" 'NR == 1 { exit !($4 > w - 0.001 && $4 < w + 0.001) }' <<<"$bars" ||
      fail "$log: the first whisker is not its band: $bars"
    grep -qF 'plot $bars using 1:3:xtic(2) with boxes' "$kept" || fail "$log: no MiB/s bars"
    grep -qF 'plot $bars using 1:5:xtic(2) with boxes' "$kept" || fail "$log: no IOPS bars"
  done
  bash "$script" "$fixtures/profiles.jsonl" "$work/profiles.png" >/dev/null
  check_png "$work/profiles.png"
  if bash "$script" "$work/no-table.jsonl" "$work/no-table.png" >/dev/null 2>"$work/err"; then
    fail "a profiles run without its table was drawn"
  else
    grep -q "no profiles table" "$work/err" || fail "no-table.jsonl: no reason given"
  fi
fi
# A curve run: each paced point's response percentiles and service p99
# against its rate achieved, the closed-loop row left out (it has no
# response times), a p99.9 not known as NaN; a curve cut short in its
# maximum refused.
if [ "$have_jq" = yes ]; then
  row() { # LABEL PERCENT ASKED ACHIEVED P50 P99 P999 SERVICE_P99
    printf '{"load_point":"%s","percent":%s,"rate_asked":%s,"rate_achieved":%s,"mib_per_s":1.0,"response_p50_ms":%s,"response_p99_ms":%s,"response_p999_ms":%s,"service_p50_ms":0.1,"service_p99_ms":%s,"late_share":0.0,"interrupted":false}' "$@"
  }
  {
    echo '{"event":"start","version":"0.2.0","device":"/dev/loop9","size_bytes":67108864,"sector_bytes":512,"block_bytes":4096}'
    echo '{"event":"summary","load_point":"max","intervals":2,"seconds":2.0,"bytes":8192,"mib_per_s":1.0,"iops":200.0,"ended_by":"time"}'
    printf '{"event":"curve","percents":[50,100],"rows":[%s,%s,%s],"interrupted":false}\n' \
      "$(row max null null 200.0 null null null 4.9)" \
      "$(row 50% 50 100.0 100.0 5.1 7.2 null 6.9)" \
      "$(row 100% 100 200.0 198.5 90.5 410.25 650.0 9.8)"
  } >"$work/curve.jsonl"
  head -n 2 "$work/curve.jsonl" >"$work/curve-cut.jsonl"
  printf '{"event":"curve","percents":[50],"rows":[%s],"interrupted":true}\n' \
    "$(row max null null 200.0 null null null 4.9 | sed 's/"interrupted":false/"interrupted":true/')" \
    >>"$work/curve-cut.jsonl"
  kept=$work/curve.gp
  if PATH=$work/bin:$PATH PLOT_RUN_KEPT=$kept bash "$script" "$work/curve.jsonl" "$work/unused.png" \
    >/dev/null 2>"$work/err"; then
    points=$(sed -n '/^\$points << EOD$/,/^EOD$/p' "$kept" | sed '1d;$d')
    [ "$points" = $'100 5.1 7.2 NaN 6.9 50%\n198.5 90.5 410.25 650 9.8 100%' ] ||
      fail "curve.jsonl: points '$points'"
    grep -qxF 'set logscale y' "$kept" || fail "curve.jsonl: the latencies are not on a log axis"
    grep -qF '$points using 1:3 with linespoints' "$kept" || fail "curve.jsonl: no response p99"
  else
    fail "curve.jsonl was refused: $(cat "$work/err")"
  fi
  bash "$script" "$work/curve.jsonl" "$work/curve.png" >/dev/null
  check_png "$work/curve.png"
  if bash "$script" "$work/curve-cut.jsonl" "$work/curve-cut.png" >/dev/null 2>"$work/err"; then
    fail "a curve without a paced point was drawn"
  else
    grep -q "no paced point" "$work/err" || fail "curve-cut.jsonl: no reason given"
  fi
fi
exit $status
