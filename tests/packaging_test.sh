#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks that exactly the program
# and its manual page arrive; then, where dpkg's tools are, makes the Debian
# package and checks its control fields and contents.
set -euo pipefail
build=$1
page=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed=$(cd "$work/prefix" && find . -type f | sort | tr '\n' ' ')
[ "$installed" = "./bin/randread ./share/man/man1/randread.1 " ] ||
  fail "installed files: $installed"
[ -x "$work/prefix/bin/randread" ] || fail "bin/randread is not executable"
cmp -s "$page" "$work/prefix/share/man/man1/randread.1" || fail "installed manual page differs"

if ! command -v dpkg-deb >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
  echo "SKIP: dpkg-deb or dpkg-shlibdeps is missing (Debian package dpkg-dev); package not checked"
  exit $((status == 0 ? 77 : 1))
fi
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
debs=("$work"/package/randread_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "no single .deb: ${debs[*]}"; exit 1; }
deb=${debs[0]}

# field | what it must match (an extended regular expression)
fields=(
  "Package|^randread$"
  "Section|^utils$"
  "Architecture|^$(dpkg --print-architecture)$"
  "Depends|(^|, )libc6 \(>= [0-9.]+\)"
  "Maintainer|<[^>]+@[^>]+>"
  "Description|random-read throughput"
)
for entry in "${fields[@]}"; do
  field=${entry%%|*}
  value=$(dpkg-deb -f "$deb" "$field")
  grep -qE -- "${entry#*|}" <<<"$value" || fail "$field is \"$value\""
done

contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
[ "$contents" = "./usr/bin/randread ./usr/share/man/man1/randread.1.gz " ] ||
  fail "package holds: $contents"
dpkg-deb -x "$deb" "$work/root"
gzip -dc "$work/root/usr/share/man/man1/randread.1.gz" | cmp -s - "$page" ||
  fail "packaged manual page differs from $page"
exit $status
