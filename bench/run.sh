#!/usr/bin/env bash
# Measures randread against fio on loop devices of known kind and speed, and
# writes the results table, the CSV files and the charts.
#
#   sudo bash bench/run.sh            full run (about 12 minutes), into docs/
#   sudo bash bench/run.sh --quick    short pairs, into out/bench-quick/
#
# Further options are passed to the harness, the Python package in
# bench/harness/ (--help lists them). Needs root: it makes loop devices and a
# blkio cgroup, and removes them again, also after Ctrl+C. Run it on a quiet
# machine: it measures the machine too.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "bench/run.sh needs root (loop devices, cgroups): sudo bash bench/run.sh" >&2
  exit 1
fi

# The build's own needs, then the harness's: fio to compare with, gnuplot
# for the charts, strace and valgrind to count system calls and
# instructions.
bash scripts/install-deps.sh
packages=(fio gnuplot-nox strace valgrind python3 util-linux)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRANDREAD_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target randread >/dev/null

PYTHONPATH="$PWD/bench" exec /usr/bin/python3 -m harness --randread "$build/randread" "$@"
