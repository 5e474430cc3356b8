#!/usr/bin/env bash
# Cross-builds randread for Windows (the `windows` preset) and runs under Wine
# the tests on the stand-in platform and a smoke test of randread.exe itself,
# in a Wine prefix of its own that is removed at the end.
#
#   bash tests/windows/run-under-wine.sh [CROSS_BUILD_DIR]
#
# Exits 77 (skipped) when Wine or the MinGW-w64 compiler is missing, except
# in CI, which installs them.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(realpath -m "${1:-$source_dir/build-windows}")

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump wine wineserver; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (bash scripts/install-deps.sh installs it)" >&2
    # CI installs them: there a missing tool is a failure, not a skip.
    [ "${CI:-}" == true ] && exit 1
    exit 77
  fi
done

# Flags meant for the host's compiler (a sanitized build's) are not for MinGW.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
started=$SECONDS
(cd "$source_dir" &&
  cmake --preset windows -B "$build_dir" -DRANDREAD_BUILD_TESTS=ON -DRANDREAD_WERROR=ON \
    >/dev/null)
cmake --build "$build_dir"
built=$SECONDS

# A 64-bit PE that needs no DLL of the toolchain's, only Windows' own.
exe="$build_dir/randread.exe"
[[ $(x86_64-w64-mingw32-objdump -f "$exe") == *"file format pei-x86-64"* ]] ||
  { echo "FAIL $exe is not a PE32+ executable"; exit 1; }
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
echo "randread.exe imports:" $dlls
for dll in $dlls; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | advapi32.dll | user32.dll | ucrtbase.dll | api-ms-win-*) ;;
    *) echo "FAIL randread.exe imports $dll, which Windows does not have"; exit 1 ;;
  esac
done

export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and looking for them is slow.
export WINEDLLOVERRIDES="mscoree=;mshtml="
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/randread-wine.XXXXXX")
export WINEPREFIX
cleanup() {
  # Only this prefix's wineserver and its processes.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Making the prefix is most of Wine's time; it prints noise about 32-bit Wine.
wineboot -i >"$WINEPREFIX.log" 2>&1 || { cat "$WINEPREFIX.log"; rm -f "$WINEPREFIX.log"; exit 1; }
rm -f "$WINEPREFIX.log"
prefix_made=$SECONDS
echo "Wine prefix: $(du -sh "$WINEPREFIX" | cut -f1)"

echo "== unit tests under Wine"
timeout 300 wine "$build_dir/tests/windows/unit_tests.exe" --gtest_brief=1 </dev/null

# What Wine shows of randread.exe. Wine cannot go further than the first
# positioning: its C: answers the geometry query with made-up values, fails
# the alignment query with 50 and positioning on the volume with 66, and a
# drive it does not have fails to open with 2. A status of -1 reaches Linux
# as 255. The console writes CR LF line ends.
failures=0
check() {
  local name=$1 directory=$2 expected=$3 expected_status=$4
  shift 4
  local output status=0
  output=$(cd "$directory" && timeout 60 wine "$exe" "$@" </dev/null) ||
    status=$?
  # $(...) drops the last line end; put it back for the comparison.
  output+=$'\n'
  if [ "$output" == "$expected" ] && [ "$status" -eq "$expected_status" ]; then
    echo "ok   $name"
  else
    echo "FAIL $name: status $status (expected $expected_status), output and expected:"
    printf '%s' "$output" | od -c | sed 's/^/     /'
    printf '%s' "$expected" | od -c | sed 's/^/     /'
    failures=$((failures + 1))
  fi
}
echo "== randread.exe under Wine"
check "argument without a drive" /tmp $'invalid argument\r\n' 255 'rel\x'
check "a drive Wine does not have" /tmp $'GetDriveGeometryEx() failed: 2\r\n' 255 'Q:\x'
check "a network name" /tmp $'GetDriveGeometryEx() failed: 2\r\n' 255 '\\server\share' ignored
check "drive C: up to the first positioning" /tmp \
  $'DetectSectorSize() error: 50\r\nSetFilePointerEx() failed: 66\r\n' 255 'C:\data'
check "no argument, current directory on C:" "$WINEPREFIX/drive_c" \
  $'DetectSectorSize() error: 50\r\nSetFilePointerEx() failed: 66\r\n' 255
# Queued reads go through the completion port, whose first read Wine
# fails with 1.
check "queued reads on C: up to the first read" /tmp \
  $'DetectSectorSize() error: 50\r\nReadFile() failed: 1\r\n' 255 -q 4 'C:\data'
# The command line, read before anything is opened.
check "--version" /tmp $'randread '"$(sed -n 's/^project(randread VERSION \([0-9.]*\).*/\1/p' \
  "$source_dir/CMakeLists.txt")"$'\r\n' 0 --version
check "a bad --time opens nothing, status 2" /tmp $'\n' 2 -t 0 'C:\data'
check "--json failure object" /tmp \
  $'{"event":"failure","step":"ResolveDevicePath","code":null,"message":"invalid argument",'\
$'"explanation":"a relative path names no volume","device":null}\r\n' \
  255 --json 'rel\x'
check "-v keeps the failure line on standard output" /tmp $'GetDriveGeometryEx() failed: 2\r\n' \
  255 -v 'Q:\x'

# With -v, the Windows body's words for a code (FormatMessage) on standard
# error, and the device line's start time (with the zone's offset) and
# machine name.
verbose_check() {
  local name=$1 pattern=$2
  shift 2
  local output
  output=$(cd /tmp && timeout 60 wine "$exe" "$@" </dev/null 2>&1 | tr -d '\r') || true
  if [[ $output =~ $pattern ]]; then
    echo "ok   $name"
  else
    echo "FAIL $name: got"
    printf '%s\n' "$output" | sed 's/^/     /'
    failures=$((failures + 1))
  fi
}
nl=$'\n'
drive_c='\\\\\.\\C:'  # \\.\C: as a regular expression
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}'
verbose_check "-v explains a missing drive in words" \
  "^GetDriveGeometryEx\\(\\) failed: 2${nl}randread: \\\\\\\\\\.\\\\Q:: [A-Za-z][^${nl}]*\$" -v 'Q:\x'
verbose_check "-v device line says when and where" \
  "${nl}device ${drive_c}, [^${nl}]*, started ${stamp} on [^${nl}]+${nl}SetFilePointerEx\\(\\) failed: 66${nl}randread: ${drive_c}: [^${nl}]+\$" \
  -v 'C:\data'

# What a Windows caller sees of that status: -1 itself.
windows_exe=$(winepath -w "$exe" 2>/dev/null)
# cmd passes the status on as its own; only the echoed value counts here.
errorlevel=$(cd /tmp && { timeout 60 wine cmd /c "$windows_exe rel\x >NUL & echo %ERRORLEVEL%" \
  </dev/null || true; } | tr -d '\r')
if [ "$errorlevel" == "-1" ]; then
  echo "ok   exit status -1 as cmd sees it"
else
  echo "FAIL exit status as cmd sees it: '$errorlevel', expected -1"
  failures=$((failures + 1))
fi

echo "Wine part: cross build $((built - started)) s, prefix $((prefix_made - built)) s," \
  "tests $((SECONDS - prefix_made)) s"
[ "$failures" -eq 0 ]
