#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs the
# whole test suite. Tests on real loop devices need root and skip, saying
# so, without it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DRANDREAD_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure --timeout 600

# Again, built by clang with AddressSanitizer, UndefinedBehaviorSanitizer
# (halting on the first report) and LeakSanitizer: the unit tests, the real
# program's exits, and the fuzz target for a bounded time.
CXX=clang++ cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRANDREAD_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake --build build-sanitize --target sanitized_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-sanitize -L sanitized --output-on-failure --timeout 600
