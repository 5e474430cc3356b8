#!/usr/bin/env bash
# Draws a saved run of randread as a PNG: the throughput of each interval
# and, when the run was ended by a key, --time or a signal, its average.
# The run is its text lines, or its JSON Lines (randread --json), told apart
# by the first character ('{').
#
#   sudo randread sdb1: | tee run.log
#   bash scripts/plot-run.sh run.log            # writes run.png
#   bash scripts/plot-run.sh run.log chart.png "sdb1, 7200 rpm disk"
#   sudo randread --json -t 60 sdb1: > run.jsonl
#   bash scripts/plot-run.sh run.jsonl          # writes run.png
#
# Needs gnuplot (Debian: gnuplot-nox), and jq for a JSON run.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "usage: $0 RUN.LOG [OUT.PNG] [TITLE]" >&2
  exit 2
fi
log=$1
png=${2:-${log%.*}.png}
title=${3:-$(basename "$log")}
command -v gnuplot >/dev/null || {
  echo "$0: gnuplot is not installed (Debian: apt-get install gnuplot-nox)" >&2
  exit 1
}

# Both forms are read into the same lines: "N RATE" for each interval,
# "average RATE" and "failure LINE" (either may be empty), with the rates as
# the text lines print them (six decimals).
if [ "$(head -c 1 "$log")" = "{" ]; then
  command -v jq >/dev/null || {
    echo "$0: jq is not installed (Debian: apt-get install jq)" >&2
    exit 1
  }
  # An interval object is one interval; the summary holds the average; a
  # failure's message is the text failure line. A note is no failure.
  parsed=$(jq -r '
      if .event == "interval" then "interval \(.mib_per_s)"
      elif .event == "summary" then "summary \(.mib_per_s)"
      elif .event == "failure" then "failure \(.message)"
      else empty end' "$log" | LC_ALL=C awk '
    $1 == "interval" { printf "%d %f\n", ++n, $2; next }
    $1 == "summary" { average = sprintf("%f", $2); next }
    $1 == "failure" { failure = substr($0, 9) }
    END {
      printf "average %s\n", average
      printf "failure %s\n", failure
    }')
else
  # A rate line before the empty line is one interval; the first rate line
  # after it is the average. A failure line is shown in the title; the
  # sector-size line is not a failure. A log saved through a terminal may
  # carry carriage returns.
  parsed=$(tr -d '\r' <"$log" | awk '
    /^-?[0-9]+\.[0-9]+ MB\/s$/ {
      if (blank) { if (average == "") average = $1 } else printf "%d %s\n", ++n, $1
      next
    }
    /^$/ { blank = 1; next }
    /failed/ || /^invalid argument$/ { failure = $0 }
    END {
      printf "average %s\n", average
      printf "failure %s\n", failure
    }')
fi
data=$(grep -E '^[0-9]+ ' <<<"$parsed" || true)
average=$(sed -n 's/^average //p' <<<"$parsed")
failure=$(sed -n 's/^failure //p' <<<"$parsed")
if [ -z "$data" ]; then
  echo "$0: $log holds no completed interval (no \"... MB/s\" line before the average)" >&2
  exit 1
fi
[ -n "$failure" ] && title="$title (ended by: $failure)"
# gnuplot takes the title inside double quotes.
title=${title//\\/\\\\}
title=${title//\"/\\\"}

{
  echo 'set terminal pngcairo size 900,500 font "sans,10"'
  echo "set output \"${png//\"/\\\"}\""
  echo "set title \"$title\" noenhanced"
  echo 'set xlabel "interval (one second or a little more)"'
  echo 'set ylabel "MiB/s"'
  echo 'set yrange [0:*]'
  echo 'set offsets 0.5, 0.5, 0, 0'
  [ "$(wc -l <<<"$data")" -le 20 ] && echo 'set xtics 1'
  echo 'set grid ytics'
  echo 'set key bottom right box opaque'
  echo '$data << EOD'
  echo "$data"
  echo 'EOD'
  if [ -n "$average" ]; then
    echo "plot \$data using 1:2 with linespoints pt 7 ps 0.6 lw 2 lc rgb \"#1f77b4\" title \"each interval\", \\"
    echo "     $average with lines dt 2 lw 2 lc rgb \"#d62728\" title \"average $average MiB/s\""
  else
    echo "plot \$data using 1:2 with linespoints pt 7 ps 0.6 lw 2 lc rgb \"#1f77b4\" title \"each interval (no average: the run was not ended by a key)\""
  fi
} | gnuplot

echo "$png"
