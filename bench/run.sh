#!/usr/bin/env bash
# Measures randread against fio on loop devices of known kind and speed, and
# writes the results table, the CSV files and the charts.
#
#   sudo bash bench/run.sh            full run, into docs/: about 31 minutes (6 rounds
#                                     everywhere; up to 40 where every depth point
#                                     scatters widely enough to get 12 rounds), and
#                                     by the count of its runs about 7 more (up to 14)
#                                     for the readers scenario
#   sudo bash bench/run.sh --only depth
#                                     the four depth points alone, into
#                                     out/bench-only/ (docs/ is left as it is):
#                                     about 10 minutes, up to 19
#   sudo bash bench/run.sh --only readers
#                                     randread with one and two readers (-j) against
#                                     fio's best configuration as one and two jobs,
#                                     at 4 KiB Q32 and 1 MiB Q8 on a device of random
#                                     data and on one of zeros, into out/bench-only/:
#                                     96 runs of 3 s, about 7 minutes by their count
#                                     (up to 14); fio's batched io_uring job, as no
#                                     depth point runs before it to pick one
#                                     (--only depth,readers lets them pick it)
#   sudo bash bench/run.sh --quick    short rounds, into out/bench-quick/: about 4
#                                     minutes, 6 with the depth points
#
# Every run of a round is pinned to one processor (taskset -c N), N changing
# every round, or with two readers to two (taskset -c 0,1); --no-pin leaves
# them free. --max-rounds caps the rounds at a
# depth point (12). bench/profile.sh shows where randread's time per read goes.
#
#   sudo bash bench/run.sh --baseline-commit 68c365f
#                                     also count an earlier commit's
#                                     instructions per block (built from
#                                     git archive into build-bench-baseline/)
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

# At most two jobs: the machine is shared.
build_randread() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRANDREAD_BUILD_TESTS=OFF >/dev/null
  cmake --build "$2" --target randread -j2 >/dev/null
}
build=build-bench
build_randread . "$build"

# The page of results names the command that made it.
export RANDREAD_BENCH_COMMAND="sudo bash bench/run.sh${*:+ $*}"
harness_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --baseline-commit)
      commit=$(git rev-parse --short "$2")
      baseline=build-bench-baseline
      # Built again only for another commit.
      if [ "$(cat "$baseline/commit" 2>/dev/null)" != "$commit" ] || [ ! -x "$baseline/build/randread" ]; then
        rm -rf "$baseline"
        mkdir -p "$baseline/source"
        git archive "$commit" | tar -x -C "$baseline/source"
        build_randread "$baseline/source" "$baseline/build"
        echo "$commit" >"$baseline/commit"
      fi
      harness_args+=(--baseline "$baseline/build/randread" --baseline-label "commit $commit")
      shift 2
      ;;
    *)
      harness_args+=("$1")
      shift
      ;;
  esac
done

PYTHONPATH="$PWD/bench" exec /usr/bin/python3 -m harness --randread "$build/randread" "${harness_args[@]}"
