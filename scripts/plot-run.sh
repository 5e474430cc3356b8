#!/usr/bin/env bash
# Draws a saved run of randread as a PNG: the throughput of each interval
# and, when the run was ended by a key, --time or a signal, its average.
# The run is its text lines, or its JSON Lines (randread --json), told apart
# by the first character ('{').
#
# A JSON run that carries them adds two things: the 99th percentile read
# latency of each interval, drawn beside the rate against a second y axis
# (ms, on the right), and the speed across the device (the summary's 16
# parts) as a second PNG beside the first, named OUT-parts.png for OUT.png
# (run.png, run-parts.png). Both names are printed, one a line. A JSON run
# of small blocks (block_bytes below 64 KiB, as with randread -b 4K) is
# drawn in reads per second (its "iops") rather than MiB/s: that is the
# figure small random reads are judged by. A profiles run (randread
# --profiles --json) is drawn as bars, one a profile: its MiB/s with its
# 95% band as a whisker, and beside them its reads per second; a profile a
# key or a signal ended is labelled "(interrupted)". Text lines
# are drawn as they always were; the lines of randread -v are not read
# (save --json instead).
#
#   sudo randread sdb1: | tee run.log
#   bash scripts/plot-run.sh run.log            # writes run.png
#   bash scripts/plot-run.sh run.log chart.png "sdb1, 7200 rpm disk"
#   sudo randread --json -t 60 sdb1: > run.jsonl
#   bash scripts/plot-run.sh run.jsonl          # writes run.png and run-parts.png
#   sudo randread --profiles --json sdb1: > profiles.jsonl
#   bash scripts/plot-run.sh profiles.jsonl     # writes profiles.png
#
# A curve run (randread --curve --json) is drawn as latency against load:
# the response times' p50, p99 and p99.9 of each paced point, and the
# service times' p99 beside them, against the rate it achieved (reads per
# second), on a logarithmic axis of milliseconds, so that the knee, where
# the response times leave the service times behind, shows.
#
#   sudo randread --curve -b 4K -q 32 --json sdb1: > curve.jsonl
#   bash scripts/plot-run.sh curve.jsonl        # writes curve.png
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

# A curve run: its last object holds the rows, one point a row.
if [ "$(head -c 1 "$log")" = "{" ] && command -v jq >/dev/null &&
  jq -e -s 'any(.[]; .event == "curve")' "$log" >/dev/null 2>&1; then
  # "RATE P50 P99 P99.9 SERVICE_P99 LABEL" a paced point, NaN where unknown.
  points=$(jq -r 'select(.event == "curve") | .rows[] | select(.percent != null and .rate_achieved != null) |
      "\(.rate_achieved) \(.response_p50_ms // "NaN") \(.response_p99_ms // "NaN") \(.response_p999_ms // "NaN") \(.service_p99_ms // "NaN") \(.load_point)"' "$log")
  if [ -z "$points" ]; then
    echo "$0: $log holds no paced point of its curve (the run was cut short)" >&2
    exit 1
  fi
  title=${title//\\/\\\\}
  title=${title//\"/\\\"}
  {
    echo 'set terminal pngcairo size 900,500 font "sans,10"'
    echo "set output \"${png//\"/\\\"}\""
    echo "set title \"$title: latency against load\" noenhanced"
    echo 'set xlabel "reads per second achieved"'
    echo 'set ylabel "ms"'
    echo 'set logscale y'
    echo 'set xrange [0:*]'
    echo 'set grid xtics ytics'
    echo 'set key top left box opaque'
    echo '$points << EOD'
    echo "$points"
    echo 'EOD'
    echo 'plot $points using 1:2 with linespoints pt 7 lw 2 lc rgb "#1f77b4" title "response p50", \'
    echo '     $points using 1:3 with linespoints pt 5 lw 2 lc rgb "#d62728" title "response p99", \'
    echo '     $points using 1:4 with linespoints pt 9 lw 2 lc rgb "#9467bd" title "response p99.9", \'
    echo '     $points using 1:5 with linespoints dt 2 pt 6 lw 1 lc rgb "#2ca02c" title "service p99", \'
    echo '     $points using 1:3:6 with labels offset 0,1 font ",8" notitle'
  } | gnuplot
  echo "$png"
  exit 0
fi

# A profiles run: its last object is the table, one bar a profile.
profiles_run=no
if [ "$(head -c 1 "$log")" = "{" ] && command -v jq >/dev/null; then
  profiles_run=$(jq -r 'select(.event == "start") | if has("profiles") then "yes" else "no" end' \
    "$log" 2>/dev/null || true)
fi
if [ "${profiles_run%%$'\n'*}" = yes ]; then
  # "N NAME MIB/S BAND IOPS": the band in MiB/s either side, 0 where unknown.
  bars=$(jq -r 'select(.event == "profiles") | .profiles | to_entries[] |
      "\(.key) \(.value.profile)\(if .value.interrupted then "(interrupted)" else "" end) \(.value.mib_per_s) \(.value.mib_per_s * (.value.ci95_pct // 0) / 100) \(.value.iops // 0)"' "$log")
  if [ -z "$bars" ]; then
    echo "$0: $log holds no profiles table (the run failed or was cut short)" >&2
    exit 1
  fi
  title=${title//\\/\\\\}
  title=${title//\"/\\\"}
  {
    echo 'set terminal pngcairo size 900,500 font "sans,10"'
    echo "set output \"${png//\"/\\\"}\""
    echo "set multiplot layout 1,2 title \"$title\" noenhanced"
    echo 'set style fill solid 0.6 border -1'
    echo 'set boxwidth 0.6'
    echo 'set yrange [0:*]'
    echo "set xrange [-0.5:$(wc -l <<<"$bars") - 0.5]"
    echo 'set grid ytics'
    echo 'set xtics noenhanced'
    echo '$bars << EOD'
    echo "$bars"
    echo 'EOD'
    echo 'set title "MiB/s (whiskers: the 95% band)"'
    echo 'set ylabel "MiB/s"'
    echo 'plot $bars using 1:3:xtic(2) with boxes lc rgb "#1f77b4" notitle, \'
    echo '     $bars using 1:3:4 with yerrorbars pt -1 lc rgb "black" notitle'
    echo 'set title "reads per second"'
    echo 'set ylabel "IOPS"'
    echo 'plot $bars using 1:5:xtic(2) with boxes lc rgb "#ff7f0e" notitle'
    echo 'unset multiplot'
  } | gnuplot
  echo "$png"
  exit 0
fi

# Both forms are read into the same lines: "N RATE" for each interval,
# "average RATE" and "failure LINE" (either may be empty), with the rates as
# the text lines print them (six decimals). A JSON run with latencies gives
# "N RATE P99" instead (P99 in ms, NaN where an interval has none), and one
# with parts "part I START_BYTES END_BYTES RATE" for each part. "unit IOPS"
# says that the rates and the average are reads per second.
if [ "$(head -c 1 "$log")" = "{" ]; then
  command -v jq >/dev/null || {
    echo "$0: jq is not installed (Debian: apt-get install jq)" >&2
    exit 1
  }
  # An interval object is one interval; the summary holds the average; a
  # failure's message is the text failure line. A note is no failure.
  # A run saved before latencies were measured has none: it is drawn as
  # before, without the second axis. A run saved before reads per second
  # were given is drawn in MiB/s, whatever its block.
  parsed=$(jq -r '
      if .event == "start" then "start \(.block_bytes // "-")"
      elif .event == "interval" then
        "interval \(.mib_per_s) \(if has("latency_ms") then .latency_ms.p99 else "-" end) \(.iops // "-")"
      elif .event == "summary" then
        "summary \(.mib_per_s) \(.iops // "-")",
        ((.parts // [])[] | "part \(.start_bytes) \(.end_bytes) \(.mib_per_s)")
      elif .event == "failure" then "failure \(.message)"
      else empty end' "$log" | LC_ALL=C awk '
    $1 == "start" { small = $2 != "-" && $2 < 65536; next }
    $1 == "interval" {
      rate[++n] = sprintf("%f", $2)
      iops[n] = $4
      if ($3 == "-") p99[n] = "-"
      else { p99[n] = $3 == "null" ? "NaN" : sprintf("%f", $3); latencies = 1 }
      next
    }
    $1 == "summary" { average = sprintf("%f", $2); average_iops = $3; next }
    $1 == "part" { printf "part %d %s %s %f\n", ++parts, $2, $3, $4; next }
    $1 == "failure" { failure = substr($0, 9) }
    END {
      for (i = 1; i <= n; i++) if (iops[i] == "-") small = 0
      if (small) {
        print "unit IOPS"
        for (i = 1; i <= n; i++) rate[i] = sprintf("%f", iops[i])
        if (average != "") average = average_iops == "-" ? "" : sprintf("%f", average_iops)
      }
      for (i = 1; i <= n; i++) {
        if (latencies) printf "%d %s %s\n", i, rate[i], p99[i] == "-" ? "NaN" : p99[i]
        else printf "%d %s\n", i, rate[i]
      }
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
parts=$(sed -n 's/^part //p' <<<"$parsed")
unit=$(sed -n 's/^unit //p' <<<"$parsed")
unit=${unit:-MiB/s}
# A third column is the p99 latency.
latencies=$(awk 'NF >= 3 { print "yes"; exit }' <<<"$data")
parts_png=${png%.png}-parts.png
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
  if [ "$unit" = IOPS ]; then
    echo 'set ylabel "reads per second (IOPS)"'
  else
    echo 'set ylabel "MiB/s"'
  fi
  echo 'set yrange [0:*]'
  echo 'set offsets 0.5, 0.5, 0, 0'
  [ "$(wc -l <<<"$data")" -le 20 ] && echo 'set xtics 1'
  echo 'set grid ytics'
  echo 'set key bottom right box opaque'
  echo '$data << EOD'
  echo "$data"
  echo 'EOD'
  # The latency's line, drawn against the right-hand axis, follows the
  # rate's and the average's.
  p99=""
  if [ -n "$latencies" ]; then
    echo 'set ytics nomirror'
    echo 'set y2tics'
    echo 'set y2label "p99 read latency (ms)"'
    echo 'set y2range [0:*]'
    p99=", \\"$'\n'"     \$data using 1:3 axes x1y2 with linespoints pt 5 ps 0.5 lw 1 lc rgb \"#2ca02c\" title \"p99 latency of each interval (ms, right)\""
  fi
  if [ -n "$average" ]; then
    echo "plot \$data using 1:2 with linespoints pt 7 ps 0.6 lw 2 lc rgb \"#1f77b4\" title \"each interval\", \\"
    echo "     $average with lines dt 2 lw 2 lc rgb \"#d62728\" title \"average $average $unit\"$p99"
  else
    echo "plot \$data using 1:2 with linespoints pt 7 ps 0.6 lw 2 lc rgb \"#1f77b4\" title \"each interval (no average: the run was not ended by a key)\"$p99"
  fi
  if [ -n "$parts" ]; then
    # Each part's rate is that of its reads alone, over the whole run.
    echo 'reset'
    echo "set output \"${parts_png//\"/\\\"}\""
    echo "set title \"$title: speed across the device\" noenhanced"
    echo 'set xlabel "sixteenth of the device, from its start (1) to its end (16)"'
    echo 'set ylabel "MiB/s of its reads"'
    echo 'set yrange [0:*]'
    echo "set xrange [0.5:$(wc -l <<<"$parts").5]"
    echo 'set xtics 1'
    echo 'set grid ytics'
    echo 'set style fill solid 0.6 border -1'
    echo 'set boxwidth 0.8'
    echo '$parts << EOD'
    echo "$parts"
    echo 'EOD'
    echo "plot \$parts using 1:4 with boxes lc rgb \"#1f77b4\" notitle"
  fi
} | gnuplot

echo "$png"
[ -z "$parts" ] || echo "$parts_png"
