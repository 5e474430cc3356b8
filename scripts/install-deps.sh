#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing randread needs
# and is not yet on this machine.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libboost-dev            # Boost.Format and Boost.SmartPtr (header-only)
  nlohmann-json3-dev      # nlohmann/json, the JSON output (header-only)
  liburing-dev            # io_uring, the Linux body's queued reads
  libgtest-dev googletest # GoogleTest
  util-linux              # blockdev, for the tests on loop devices
  mount                   # losetup, mount and umount, for the tests on loop devices
  e2fsprogs               # mkfs.ext4, for a file system on a scratch volume
  btrfs-progs             # mkfs.btrfs, for the tests on a btrfs loop device
  strace                  # the terminal tests watch the program's opens and reads
  man-db groff-base       # man, to check that the manual page renders
  gnuplot-nox             # scripts/plot-run.sh, a picture of a run
  jq                      # scripts/plot-run.sh, a picture of a JSON Lines run
  dpkg-dev                # dpkg-shlibdeps and dpkg-parsechangelog, for cpack -G DEB and its test
  file                    # CPackDeb will not make a package without it
  lintian                 # the packaging test checks the Debian package with it
  python3                 # the benchmark harness's test
  parallel ansible        # the fleet test: three hosts at one --start-at
  pdsh                    # the README's recipe for many hosts at once
  sudo                    # scripts/try.sh and the README's commands, for a user who is not root
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 # the Windows cross build
  wine wine64             # runs the Windows build's tests
  clang libclang-rt-14-dev # the sanitized build and the fuzz target (libFuzzer)
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update -qq
# With their recommendations: Wine's (fonts, libraries) are what its
# prefix was made and tested with.
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}"
