#!/usr/bin/env bash
# Builds the libFuzzer targets of the file readers (fuzz/fuzz_<reader>.cpp)
# with clang, AddressSanitizer and UndefinedBehaviorSanitizer into
# build-fuzz/, and runs every target for the given time, all at once.
#
#   scripts/fuzz.sh [seconds per target, default 600] [reader ...]
#
# Each target starts from its seed corpus fuzz/corpus/<reader>/ and keeps
# what it learns in build-fuzz/corpus/<reader>/ (reused by the next run).
# A crash, hang (10 s), leak or oversized allocation (256 MB) leaves the
# input in build-fuzz/findings/<reader>/ and makes the script fail; the log
# of every target is build-fuzz/logs/<reader>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true

# clang with libFuzzer and the sanitizer runtimes, only what is missing.
packages=(clang libclang-rt-14-dev cmake make zlib1g-dev libniftiio-dev libnifti2-dev libznz-dev)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "installing: ${missing[*]}" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

build=build-fuzz
cmake -S . -B "$build" -DZELTA_FUZZ=ON -DZELTA_SANITIZE=ON -DZELTA_TESTS=OFF -DZELTA_GUI=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang > /dev/null

if [ $# -gt 0 ]; then
  readers=("$@")
else
  readers=()
  for src in fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    readers+=("${name#fuzz_}")
  done
fi
targets=()
for r in "${readers[@]}"; do targets+=("fuzz_$r"); done
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

root=$(pwd)
mkdir -p "$build/logs"
pids=()
for r in "${readers[@]}"; do
  mkdir -p "$build/corpus/$r" "$build/findings/$r"
  # The targets work in their own scratch directory: every path is absolute.
  "$root/$build/fuzz/fuzz_$r" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix="$root/$build/findings/$r/" \
    "$root/$build/corpus/$r" "$root/fuzz/corpus/$r" > "$build/logs/$r.log" 2>&1 &
  pids+=($!)
done

status=0
printf '%-18s %14s  %s\n' reader "inputs tried" result
for i in "${!readers[@]}"; do
  r=${readers[$i]}
  if wait "${pids[$i]}"; then result="no finding"; else result="FINDING, see $build/findings/$r/"; status=1; fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$r.log" | grep -o '[0-9]*$' || echo "?")
  printf '%-18s %14s  %s\n' "$r" "$execs" "$result"
done
exit $status
