#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks that exactly the program,
# its manual page and its licence arrive; then, where dpkg's tools are, makes
# the Debian package and checks its control fields and contents, its
# copyright file and changelog, and, where lintian is, lintian's verdict.
set -euo pipefail
build=$1
page=$2
source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed=$(cd "$work/prefix" && find . -type f | sort | tr '\n' ' ')
[ "$installed" = "./bin/randread ./share/doc/randread/LICENSE ./share/man/man1/randread.1 " ] ||
  fail "installed files: $installed"
[ -x "$work/prefix/bin/randread" ] || fail "bin/randread is not executable"
cmp -s "$page" "$work/prefix/share/man/man1/randread.1" || fail "installed manual page differs"
cmp -s "$source/LICENSE" "$work/prefix/share/doc/randread/LICENSE" || fail "installed LICENSE differs"

if ! command -v dpkg-deb >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
  echo "SKIP: dpkg-deb or dpkg-shlibdeps is missing (Debian package dpkg-dev); package not checked"
  exit $((status == 0 ? 77 : 1))
fi
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
debs=("$work"/package/randread_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "no single .deb: ${debs[*]}"; exit 1; }
deb=${debs[0]}

# The package's version is the project's with a Debian revision, and is the
# version of the changelog's latest entry.
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$project_version" ] || fail "no CMAKE_PROJECT_VERSION in $build/CMakeCache.txt"
changelog_version=$(dpkg-parsechangelog -l "$source/packaging/debian/changelog" -S Version)

# field | what it must match (an extended regular expression)
fields=(
  "Package|^randread$"
  "Version|^${project_version//./\\.}-[0-9]+$"
  "Priority|^optional$"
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
version=$(dpkg-deb -f "$deb" Version)
[ "$version" = "$changelog_version" ] ||
  fail "Version is \"$version\", the changelog's latest entry \"$changelog_version\""

contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
expected="./usr/bin/randread ./usr/share/doc/randread/changelog.Debian.gz"
expected+=" ./usr/share/doc/randread/copyright ./usr/share/lintian/overrides/randread"
expected+=" ./usr/share/man/man1/randread.1.gz "
[ "$contents" = "$expected" ] || fail "package holds: $contents"
# Owned by root, the program executable and everything else only readable.
while read -r mode owner path; do
  want=-rw-r--r--
  [ "$path" = ./usr/bin/randread ] && want=-rwxr-xr-x
  [ "$mode" = "$want" ] && [ "$owner" = root/root ] || fail "$path is $mode $owner"
done < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}')

dpkg-deb -x "$deb" "$work/root"
doc=$work/root/usr/share/doc/randread
gzip -dc "$work/root/usr/share/man/man1/randread.1.gz" | cmp -s - "$page" ||
  fail "packaged manual page differs from $page"
gzip -dc "$doc/changelog.Debian.gz" | cmp -s - "$source/packaging/debian/changelog" ||
  fail "packaged changelog differs from packaging/debian/changelog"
cmp -s "$doc/copyright" "$source/packaging/debian/copyright" ||
  fail "packaged copyright file differs from packaging/debian/copyright"

# gzip -9n: no file name, no time stamp (flags and MTIME zero), and the
# slowest, best compression (XFL 2).
for gz in "$work/root/usr/share/man/man1/randread.1.gz" "$doc/changelog.Debian.gz"; do
  header=$(od -An -tx1 -N9 "$gz" | tr -d ' \n')
  [ "$header" = 1f8b08000000000002 ] || fail "${gz#"$work/root"} has gzip header $header"
done

# The copyright file is in Debian's machine-readable format, covers every
# file with the Expat (MIT) licence, and its licence text is LICENSE's.
copyright=$doc/copyright
head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright file does not start with the Format line"
grep -qx 'Files: \*' "$copyright" || fail "copyright file has no \"Files: *\" paragraph"
grep -qx 'Copyright: 2026 The randread authors' "$copyright" || fail "copyright file names no holder"
grep -qx 'License: Expat' "$copyright" || fail "copyright file does not name the Expat licence"
words() { tr -s ' \n' '\n\n' | { grep -v '^$' || true; }; }
from_copyright=$(awk '/^License: Expat$/ {n++} n == 2 && /^ / {print ($0 == " .") ? "" : $0}' "$copyright" | words)
from_license=$(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" | words)
[ -n "$from_license" ] && [ "$from_copyright" = "$from_license" ] ||
  fail "the copyright file's Expat text is not LICENSE's"
grep -qx 'Copyright (c) 2026 The randread authors' "$source/LICENSE" || fail "LICENSE names no holder"

# lintian: no error and no warning. Informational and pedantic tags are shown
# but do not fail the test.
if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian is missing (Debian package lintian); package not checked by lintian"
  exit $((status == 0 ? 77 : 1))
fi
lintian_status=0
verdict=$(lintian --pedantic --display-info --display-experimental "$deb" 2>&1) || lintian_status=$?
printf 'lintian:\n%s\n' "$verdict"
if grep -qE '^[EW]: ' <<<"$verdict"; then fail "lintian reports errors or warnings"; fi
[ $lintian_status -eq 0 ] || fail "lintian exited with $lintian_status"
exit $status
