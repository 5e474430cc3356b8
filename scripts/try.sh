#!/usr/bin/env bash
# Installs what is missing, builds randread, and runs it on a scratch volume:
# a loop device with direct I/O over an image file full of data, so that the
# disk under the file is measured, not memory. Press a key to stop; the
# volume and its image are removed afterwards, also after Ctrl+C.
# Needs root for the loop device: run it as root, or as a user who may use
# sudo, which it then calls for what needs root.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${RANDREAD_SCRATCH_MIB:-1024}
image_dir=${RANDREAD_SCRATCH_DIR:-/var/tmp}

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target randread >/dev/null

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
"${as_root[@]}" ./build/randread "$device" || status=$?
exit "${status:-0}"
