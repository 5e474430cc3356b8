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
