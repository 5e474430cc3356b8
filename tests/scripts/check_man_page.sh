#!/usr/bin/env bash
# Renders the man page with groff's warnings on and fails on any warning;
# checks that it has its sections, names every failure line the program can
# print, and describes each JSON field once, in the output's order.
set -euo pipefail
page=$1
sources=$2

if ! command -v man >/dev/null; then
  echo "SKIP: man is not installed (Debian package man-db)"
  exit 77
fi
export LC_ALL=C.UTF-8 MANWIDTH=80

warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  printf 'rendering %s gave warnings:\n%s\n' "$page" "$warnings"
  exit 1
fi
rendered=$(man -l "$page" 2>/dev/null)

status=0
for section in NAME SYNOPSIS DESCRIPTION OUTPUT "EXIT STATUS" ERRORS EXAMPLES NOTES "SEE ALSO"; do
  grep -qx "$section" <<<"$rendered" || { echo "missing section: $section"; status=1; }
done

# Every line the program prints that is not a throughput line, taken from
# its own sources (not the platform layer) up to the first conversion
# ("CreateFile() failed: "): the printf calls, the failure lines described
# for the text and JSON outputs (DescribeFailure("ReadFile() failed")) and
# the lines on standard error.
mapfile -t lines < <(grep -rhoE '(printf|DescribeFailure|DescribeLastError|UsageError|WriteErrorLine)\("[^"%\\]+' \
  "$sources"/app "$sources"/read \
  "$sources"/bench "$sources"/measure "$sources"/volume 2>/dev/null |
  sed -E 's/^(printf|DescribeFailure|DescribeLastError|UsageError|WriteErrorLine)\("//' | sort -u)
[ ${#lines[@]} -ge 8 ] || { echo "found only ${#lines[@]} output lines in $sources"; exit 1; }
# Lines built around a value ("block size " + N + " bytes is larger than the
# device (" ...): the text between the values.
mapfile -t -O ${#lines[@]} lines < <(grep -rhoE '" is [^"%\\]+' "$sources"/app "$sources"/read |
  sed -E 's/^" //; s/ \($//' | sort -u)
flat=$(tr -s ' \n' ' ' <<<"$rendered")
for line in "${lines[@]}"; do
  grep -qF -- "${line% }" <<<"$flat" || { echo "not documented: \"$line\""; status=1; }
done

# Each JSON event's section describes every field once, in the order the
# output writes them (report_json.cpp, by the names of record/json_fields.h).
OutputFields() {
  awk -v name="$1" '
    FNR == NR {
      if ($0 ~ /^namespace json_field /) fields = 1
      else if ($0 ~ /^}/) fields = 0
      else if (fields && match($0, /k[A-Za-z0-9]+\[\] = "[a-z0-9_.]+"/)) {
        split(substr($0, RSTART, RLENGTH), part, /\[\] = "|"/)
        field[part[1]] = part[2]
      }
      next
    }
    $0 ~ "^ordered_json " name "\\(" { inside = 1; next }
    inside && /^}/ { exit }
    inside && /DescribeOtherIo/ { print "other_read_bytes"; print "other_write_bytes"; print "other_read_uncertain_bytes"; next }
    inside && /DescribeProcessorUse/ { print "cpu_running_share"; print "cpu_waiting_share"; next }
    inside {
      while (match($0, /object\[field::k[A-Za-z0-9]+\]/)) {
        print field[substr($0, RSTART + 14, RLENGTH - 15)]
        $0 = substr($0, RSTART + RLENGTH)
      }
    }' "$sources"/record/json_fields.h "$sources"/report/report_json.cpp |
    { grep -vx event || true; }
}
PageFields() {
  awk -v name="$1" '
    $0 == ".SS " name { inside = 1; next }
    inside && /^\.S[SH] / { exit }
    inside && previous == ".TP" && /^\.B [a-z0-9_]+$/ { print $2 }
    { previous = $0 }' "$page"
}
# An event written by more than one function (curve and its rows) has their
# fields in turn: NAME:FIRST+SECOND.
for event in start:StartEvent interval:IntervalEvent summary:SummaryEvent \
             failure:FailureEvent curve:CurveEvent+CurveRowObject \
             latency_target:LatencyTargetEvent+TargetStepObject; do
  functions=${event#*:}
  output=$(for function in ${functions//+/ }; do OutputFields "$function"; done)
  described=$(PageFields "${event%%:*}")
  [ "$(wc -l <<<"$output")" -ge 5 ] || { echo "found too few ${event%%:*} fields"; status=1; }
  if [ "$output" != "$described" ]; then
    echo "the ${event%%:*} fields, as written (<) and as described (>):"
    diff <(echo "$output") <(echo "$described") || true
    status=1
  fi
done
exit $status
