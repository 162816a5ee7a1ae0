#!/usr/bin/env bash
# Main job: build, write the bundled example study and run the MRF ROI
# search on it. Results land in examples/study/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
study=examples/study
rm -rf "$study"
build/cli/zelta example "$study"
build/cli/zelta -C "$study" study > "$study/study.txt"
build/cli/zelta -C "$study" bml | tee "$study/bml.txt" | tail -n 12
echo
echo "Where the regions are (zelta report, also in $study/regions.tsv):"
build/cli/zelta -C "$study" report
echo
echo "Results in $study/: label_field_zelta.nii (regions), prob_map_zelta.nii,"
echo "roi.zelta, bn.zelta / bn.xdsl (the network), log.zelta, regions.tsv; the trace in bml.txt."
echo "The planted regions are described in $study/README.txt."
