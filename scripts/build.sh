#!/usr/bin/env bash
# Builds the optimised programs into build/ (zelta, zeltacheck, zelta_gui).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZELTA_TESTS=OFF > /dev/null
cmake --build build -j"$(nproc)"
