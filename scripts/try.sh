#!/usr/bin/env bash
# Installs what is missing, builds randread, and runs it on a scratch volume:
# a loop device with direct I/O over an image file full of data, so that the
# disk under the file is measured, not memory. Press a key to stop; the
# volume and its image are removed afterwards, also after Ctrl+C. Exits
# with the program's status (0 after Ctrl+C, which ends the run as a key
# does), or 130 when interrupted before the program starts.
# Needs root for the loop device: run it as root, or as a user who may use
# sudo, which it then calls for what needs root.
# RANDREAD_TRY_BINARY names a randread already built, to run instead of
# installing and building one.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${RANDREAD_SCRATCH_MIB:-1024}
image_dir=${RANDREAD_SCRATCH_DIR:-/var/tmp}
randread=${RANDREAD_TRY_BINARY:-}

if [ -z "$randread" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build --target randread >/dev/null
  randread=./build/randread
fi

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

image=$(mktemp "$image_dir/randread-scratch.XXXXXX")
device=
cleanup() {
  [ -n "$device" ] && "${as_root[@]}" losetup -d "$device" 2>/dev/null || true
  rm -f "$image"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

echo "Filling a ${size_mib} MiB scratch image in $image_dir ..."
dd if=/dev/urandom of="$image" bs=1M count="$size_mib" status=none conv=fsync
device=$("${as_root[@]}" losetup --find --show --direct-io=on "$image")
echo "Measuring $device. Press any key to stop."
# Ctrl+C reaches the program too, which ends its run and exits 0; the
# script waits for it and passes its status on. Caught, not ignored, so that
# the program still gets these signals.
trap : INT TERM HUP
"${as_root[@]}" "$randread" "$device" || status=$?
exit "${status:-0}"
