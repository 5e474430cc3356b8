#!/usr/bin/env bash
# Renders the man page with groff's warnings on and fails on any warning;
# checks that it has its sections and names every failure line the program
# can print.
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
  "$sources"/app \
  "$sources"/bench "$sources"/measure "$sources"/volume 2>/dev/null |
  sed -E 's/^(printf|DescribeFailure|DescribeLastError|UsageError|WriteErrorLine)\("//' | sort -u)
[ ${#lines[@]} -ge 8 ] || { echo "found only ${#lines[@]} output lines in $sources"; exit 1; }
# Lines built around a value ("block size " + N + " bytes is larger than the
# device (" ...): the text between the values.
mapfile -t -O ${#lines[@]} lines < <(grep -rhoE '" is [^"%\\]+' "$sources"/app |
  sed -E 's/^" //; s/ \($//' | sort -u)
flat=$(tr -s ' \n' ' ' <<<"$rendered")
for line in "${lines[@]}"; do
  grep -qF -- "${line% }" <<<"$flat" || { echo "not documented: \"$line\""; status=1; }
done
exit $status
