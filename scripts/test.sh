#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-test/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DZELTA_SANITIZE=ON -DZELTA_TESTS=ON > /dev/null
if ! cmake --build build-test -j"$(nproc)" > build-test/build.log 2>&1; then
  grep -E -A3 'error' build-test/build.log | head -n 60
  echo "build failed (full log: build-test/build.log)"
  exit 1
fi
grep -E 'warning:' build-test/build.log | sort -u | head -n 20 || true
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
cd build-test
# CTest lists skipped tests (and their reasons are in the log) after its
# summary; the summary line is repeated last.
set +e
ctest --output-on-failure -j"$(nproc)" 2>&1 | tee ctest.log
status=${PIPESTATUS[0]}
summary=$(grep -E '^[0-9]+% tests passed' ctest.log | tail -n 1)
[ -n "$summary" ] && printf '\n%s\n' "$summary"
exit "$status"
