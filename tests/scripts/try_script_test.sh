#!/usr/bin/env bash
# scripts/try.sh ended as Ctrl+C ends it (SIGINT to its whole process
# group, the program's included) and by SIGTERM to the group: it exits with
# the program's status, 0, after the program printed its average, and
# leaves no loop device and no image behind. Runs an already built
# randread; needs root for the loop device.
set -euo pipefail
script=$1
randread=$2

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root for a loop device"
  exit 77
fi
for tool in losetup setsid; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (Debian package util-linux)"; exit 77; }
done
# An image on a disk file system: direct I/O is refused on tmpfs.
work=$(mktemp -d /var/tmp/randread-try-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

status=0
fail() { echo "FAIL: $*"; status=1; }

for signal in INT TERM; do
  output=$work/output-$signal
  # Not a process group leader (no job control here), so setsid makes the
  # script the leader of a group of its own in place: its pid is the group.
  # A background command starts with SIGINT ignored, which the script and
  # the program would keep: it is put back to its default, as a terminal's
  # shell starts commands.
  RANDREAD_TRY_BINARY=$randread RANDREAD_SCRATCH_MIB=16 RANDREAD_SCRATCH_DIR=$work \
    setsid env --default-signal=INT bash "$script" >"$output" 2>&1 </dev/null &
  group=$!
  for _ in $(seq 200); do
    grep -q ' MB/s$' "$output" && break
    sleep 0.1
  done
  grep -q ' MB/s$' "$output" || fail "$signal: no rate line within 20 s: $(cat "$output")"
  kill -"$signal" -- -"$group"
  for _ in $(seq 100); do
    kill -0 "$group" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$group" 2>/dev/null; then
    fail "$signal: the run did not end within 10 s"
    kill -TERM -- -"$group"  # which the program takes as an end, so the script cleans up
  fi
  got=0
  wait "$group" || got=$?
  [ "$got" -eq 0 ] || fail "$signal: try.sh exited $got, not the program's 0: $(cat "$output")"
  # The rate lines, an empty line, the average.
  tail -n 2 "$output" | head -n 1 | grep -qx '' && tail -n 1 "$output" | grep -qE '^[0-9]+\.[0-9]{6} MB/s$' ||
    fail "$signal: no average at the end: $(cat "$output")"
  leftovers=$(find "$work" -name 'randread-scratch.*')
  [ -z "$leftovers" ] || fail "$signal: image left behind: $leftovers"
  devices=$(losetup -a | grep -F "$work" || true)
  [ -z "$devices" ] || fail "$signal: loop device left behind: $devices"
done
[ "$status" -eq 0 ] && echo "try.sh passed the program's status on and cleaned up"
exit "$status"
