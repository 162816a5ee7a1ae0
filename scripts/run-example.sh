#!/usr/bin/env bash
# Main job: build, write the bundled example study and analyse it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
study=examples/study
rm -rf "$study"
build/cli/zelta example "$study"
build/cli/zelta -C "$study" study
