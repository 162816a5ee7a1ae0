#!/usr/bin/env bash
# zelta as an MPI job on this machine: wall time of `zelta bml`, `zelta
# permute` and `zelta ensemble` for several ranks x threads, the peak
# memory of every rank, and a check that every output equals the
# one-process run's (cmp).
#
#   scripts/bench_cluster.sh [--size 46x55x46] [--subjects 300]
#                            [--permutations 2000] [--resamples 16]
#                            [--layouts "1x8 2x4 4x2 8x1"] [--work DIR]
#                            [--commands "bml bml-shared permute ensemble"]
#                            [--configure FILE]
#
# A layout PxT is P ranks of T threads each; bml-shared is bml with its
# subjects shared among the ranks (--distribute-subjects), ensemble-shared
# the bootstrap ensemble with them shared. FILE, when given, is the
# study's zelta.configure. Results: WORK/summary.txt.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SIZE=46x55x46
SUBJECTS=300
PERMS=2000
RESAMPLES=16
LAYOUTS="1x8 2x4 4x2 8x1"
WORK=/tmp/zelta-bench-cluster
COMMANDS="bml bml-shared permute ensemble"
CONFIGURE=
while [ $# -gt 0 ]; do
    case "$1" in
        --size) SIZE="$2"; shift 2 ;;
        --subjects) SUBJECTS="$2"; shift 2 ;;
        --permutations) PERMS="$2"; shift 2 ;;
        --resamples) RESAMPLES="$2"; shift 2 ;;
        --layouts) LAYOUTS="$2"; shift 2 ;;
        --work) WORK="$2"; shift 2 ;;
        --commands) COMMANDS="$2"; shift 2 ;;
        --configure) CONFIGURE="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift 2 ;;
        *) echo "usage: $0 [--size XxYxZ] [--subjects N] [--permutations N] [--resamples N] [--layouts \"PxT ...\"] [--work DIR] [--commands \"...\"] [--configure FILE]" >&2; exit 2 ;;
    esac
done
ZELTA="$ROOT/build/cli/zelta"
[ -x "$ZELTA" ] || "$ROOT/scripts/build.sh" > /dev/null
mkdir -p "$WORK"
WORK="$(cd "$WORK" && pwd)"
STUDY="$WORK/study"
SUMMARY="$WORK/summary.txt"
rm -rf "$STUDY"
"$ZELTA" example "$STUDY" --size "$SIZE" --subjects "$SUBJECTS" --seed 1 > /dev/null 2>&1
[ -z "$CONFIGURE" ] || cp "$CONFIGURE" "$STUDY/zelta.configure"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1

# run NAME P T ARGS...: a fresh copy of the study, the command under mpirun
# (P = 0: one process without mpirun); prints "seconds peak-KiB-per-rank".
run() {
    local name="$1" P="$2" T="$3"
    shift 3
    local dir="$WORK/$name"
    rm -rf "$dir"
    # the images linked (only read), the list and settings copied
    mkdir -p "$dir"
    local f
    for f in "$STUDY"/*; do
        case "$f" in
            *.nii|*.nii.gz|*.hdr|*.img) ln -s "$f" "$dir/" ;;
            *) cp "$f" "$dir/" ;;
        esac
    done
    local start end
    start=$(date +%s.%N)
    if [ "$P" = 0 ]; then
        (cd "$dir" && /usr/bin/time -f "%M" -o "$dir.mem.0" "$ZELTA" --threads "$T" "$@" > "$dir.out" 2> "$dir.err")
    else
        (cd "$dir" && mpirun --oversubscribe --bind-to none -np "$P" bash -c \
            '/usr/bin/time -f "%M" -o "$0.mem.$OMPI_COMM_WORLD_RANK" "$@"' "$dir" \
            "$ZELTA" --threads "$T" "$@" > "$dir.out" 2> "$dir.err")
    fi
    end=$(date +%s.%N)
    local mem
    mem=$(cat "$dir".mem.* | sort -n | tail -1)
    rm -f "$dir".mem.*
    echo "$(echo "$end - $start" | bc) $mem"
}

# same ONE JOB: every file, the trace and the messages of JOB equal ONE's.
same() {
    local one="$WORK/$1" job="$WORK/$2" f
    cmp -s "$one.out" "$job.out" || { echo "trace differs"; return; }
    # the run manifest holds the times and the command line
    # (the linked images are the study's own; the lock holds a pid)
    for f in $(cd "$one" && find . -maxdepth 1 -type f ! -name zelta_run.json ! -name '.*' -printf '%f\n'); do cmp -s "$one/$f" "$job/$f" || { echo "$f differs"; return; }; done
    echo identical
}

{
    echo "study $SIZE, $SUBJECTS subjects; $(nproc) cores; layouts ranks x threads"
    printf '%-10s %-8s %10s %14s  %s\n' command layout seconds "peak KiB/rank" outputs
    for cmd in $COMMANDS; do
        case $cmd in
            bml) args=(bml) ;;
            bml-shared) args=(bml --distribute-subjects) ;;
            permute) args=(permute --n "$PERMS") ;;
            ensemble) args=(ensemble --method bootstrap --size "$RESAMPLES") ;;
            ensemble-shared) args=(ensemble --method bootstrap --size "$RESAMPLES" --distribute-subjects) ;;
        esac
        first=${LAYOUTS%% *}
        read -r s m < <(run "$cmd-one" 0 "${first#*x}" "${args[@]}")
        printf '%-10s %-8s %10.2f %14s  %s\n' "$cmd" "one/${first#*x}" "$s" "$m" reference
        for layout in $LAYOUTS; do
            P=${layout%x*}
            T=${layout#*x}
            read -r s m < <(run "$cmd-$layout" "$P" "$T" "${args[@]}")
            printf '%-10s %-8s %10.2f %14s  %s\n' "$cmd" "$layout" "$s" "$m" "$(same "$cmd-one" "$cmd-$layout")"
        done
    done
} | tee "$SUMMARY"
