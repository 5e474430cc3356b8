#!/usr/bin/env bash
# Where randread's time per read goes: one run at a depth point (4 KiB Q32
# unless told) on a RAM-backed loop device with direct I/O, pinned to one
# processor, under perf (cpu-clock samples with call graphs; no hardware
# counters needed) or, where perf cannot sample, callgrind. Writes
# docs/benchmarks/profile.md, which the results page holds, and perf's
# callers report beside it.
#
#   sudo bash bench/profile.sh                          4 KiB Q32, 5 s, processor 0
#   sudo bash bench/profile.sh -b 65536 -q 16 -t 10 --cpu 1
#   sudo bash bench/profile.sh --out out/profile        not into docs/
#
# About 30 s with building; the run itself takes -t seconds (far longer
# under callgrind).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "bench/profile.sh needs root (loop devices): sudo bash bench/profile.sh" >&2
  exit 1
fi
if ! command -v perf >/dev/null && ! command -v valgrind >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends linux-perf valgrind
fi

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRANDREAD_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target randread -j2 >/dev/null

PYTHONPATH="$PWD/bench" exec /usr/bin/python3 -m harness.profile --randread "$build/randread" "$@"
