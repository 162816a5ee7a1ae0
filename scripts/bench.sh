#!/usr/bin/env bash
# Whole-brain benchmark: the current code against an older commit (by
# default 88ad855, the code before belief propagation on a flat message
# graph), built side by side and run on the same generated studies with the
# same settings (mask_type 0, beta 1, T_gem 5, T_lbp 5, max_roi 3). Times the
# study load (.nii and .nii.gz), one round of the representative voxel
# search, a whole `zelta bml` (per round and in total) on all cores and on
# one thread (with the parallel efficiency; the fastest of --repeat runs,
# 3 by default, old and new in turn), belief propagation on a
# whole-brain-sized field, and a jackknife ensemble on a smaller study;
# records peak memory; checks that both codes write identical traces and
# result files (cmp), and prints the ratios. Also times the permutation
# tests (the current code only).
#
#   scripts/bench.sh [--subjects "200 1000"] [--jackknife-subjects 40]
#                    [--work DIR] [--old REV] [--keep] [--repeat N]
#                    [--old-jackknife-one-thread]
#
# Needs about 1 GB of disk per 1000 subjects under the work directory (by
# default /tmp/zelta-bench); the studies are deleted at the end unless
# --keep is given. Results: WORK/results/summary.txt.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SUBJECTS="200 1000"
JK_SUBJECTS=40
WORK=/tmp/zelta-bench
OLD_REV=88ad855
KEEP=0
OLD_JK1=0
REPEAT=3
while [ $# -gt 0 ]; do
    case "$1" in
        --subjects) SUBJECTS="$2"; shift 2 ;;
        --jackknife-subjects) JK_SUBJECTS="$2"; shift 2 ;;
        --work) WORK="$2"; shift 2 ;;
        --old) OLD_REV="$2"; shift 2 ;;
        --keep) KEEP=1; shift ;;
        --repeat) REPEAT="$2"; shift 2 ;;
        --old-jackknife-one-thread) OLD_JK1=1; shift ;;
        *) echo "usage: $0 [--subjects \"200 1000\"] [--jackknife-subjects N] [--work DIR] [--old REV] [--keep] [--repeat N] [--old-jackknife-one-thread]" >&2; exit 2 ;;
    esac
done
case "$REPEAT" in ''|*[!0-9]*|0) echo "bench: --repeat takes a whole number of runs, 1 or more" >&2; exit 2 ;; esac
SIZE=91x109x91
mkdir -p "$WORK"
WORK="$(cd "$WORK" && pwd)"
RESULTS="$WORK/results"
rm -rf "$RESULTS"
mkdir -p "$RESULTS"
SUMMARY="$RESULTS/summary.txt"
note() { echo "bench: $*" >&2; }

# --- the two builds ----------------------------------------------------------
OLD_SRC="$WORK/old-src"
NEW_BUILD="$WORK/build-new"
OLD_BUILD="$WORK/build-old"
cleanup() {
    if [ -d "$OLD_SRC" ]; then git -C "$ROOT" worktree remove --force "$OLD_SRC" 2>/dev/null || true; fi
    if [ "$KEEP" = 0 ]; then rm -rf "$WORK/studies" "$WORK/runs"; fi
}
trap cleanup EXIT

build() {  # source dir, build dir
    cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DZELTA_TESTS=OFF -DZELTA_GUI=OFF \
        -DZELTA_BENCH=ON > "$2.configure.log"
    cmake --build "$2" -j"$(nproc)" --target zelta zelta_bench > "$2.build.log"
}
note "building the current code in $NEW_BUILD"
build "$ROOT" "$NEW_BUILD"
note "building $OLD_REV in a worktree at $OLD_SRC"
git -C "$ROOT" worktree remove --force "$OLD_SRC" 2>/dev/null || rm -rf "$OLD_SRC"
git -C "$ROOT" worktree add --detach "$OLD_SRC" "$OLD_REV" > /dev/null 2>&1
# The old tree has no bench/: the same benchmark program, built against it.
rm -rf "$OLD_SRC/bench"
cp -r "$ROOT/bench" "$OLD_SRC/bench"
build "$OLD_SRC" "$OLD_BUILD"
NEW_ZELTA="$NEW_BUILD/cli/zelta"; NEW_BENCH="$NEW_BUILD/bench/zelta_bench"
OLD_ZELTA="$OLD_BUILD/cli/zelta"; OLD_BENCH="$OLD_BUILD/bench/zelta_bench"
STAMP="$NEW_BENCH"  # the trace timer is the same program in both trees

# --- helpers -------------------------------------------------------------------
HAVE_TIME=0
[ -x /usr/bin/time ] && HAVE_TIME=1

# timed OUTFILE-PREFIX command...: runs it with /usr/bin/time -v when there
# is one; wall seconds and peak RSS (KB) land in PREFIX.time
timed() {
    local prefix="$1"; shift
    if [ "$HAVE_TIME" = 1 ]; then
        /usr/bin/time -v -o "$prefix.time" "$@"
    else
        local t0 t1
        t0=$(date +%s.%N); "$@"; t1=$(date +%s.%N)
        echo "Elapsed (wall clock) seconds: $(echo "$t1 - $t0" | bc)" > "$prefix.time"
    fi
}
wall() {  # seconds from a .time file
    awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }' "$1"
}
peak() {  # peak RSS in MB from a .time file, "-" when unknown
    awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024; found = 1 } END { if (!found) printf "-" }' "$1"
}
key() { awk -v k="$2" '$1 == k { print $2 }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "-") printf "%.1f", a / b; else printf "-" }'; }

SAME=1
compare() {  # dir-old dir-new files...
    local a="$1" b="$2"; shift 2
    for f in "$@"; do
        if [ ! -e "$a/$f" ] && [ ! -e "$b/$f" ]; then continue; fi
        if cmp -s "$a/$f" "$b/$f"; then
            echo "  identical: $f" >> "$RESULTS/cmp.txt"
        else
            echo "  DIFFERENT: $f ($a vs $b)" >> "$RESULTS/cmp.txt"
            SAME=0
        fi
    done
}

# The settings of every search run.
SETTINGS="$WORK/zelta.configure"
printf 'mask_type 0\nmask_th 3\nbeta 1\nT_gem 5\nT_lbp 5\nmax_roi 3\nmodel_order -1\nsurf_flag 0\nver 1\n' > "$SETTINGS"

# A run directory: links to the study's images and file list, and the
# settings, so that the results of each run stay apart.
rundir() {  # study dir, run dir
    rm -rf "$2"; mkdir -p "$2"
    ln -s "$1"/* "$2"/
    rm -f "$2/README.txt" "$2/zelta.configure"
    cp "$SETTINGS" "$2/zelta.configure"
}
NPROC=$(nproc)
# parallel efficiency: one-thread time / (cores * all-core time)
efficiency() { awk -v a="$1" -v b="$2" -v n="$NPROC" 'BEGIN { if (b > 0) printf "%.2f", a / (n * b); else printf "-" }'; }

row() { printf '%-44s %10s %10s %8s\n' "$@" >> "$SUMMARY"; }

{
    echo "zelta benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "old: $OLD_REV ($(git -C "$ROOT" log -1 --format=%s "$OLD_REV"))"
    echo "new: the working tree of $(git -C "$ROOT" rev-parse --short HEAD)$(git -C "$ROOT" diff --quiet HEAD -- . 2>/dev/null || echo ' with uncommitted changes')"
    echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.1f GB", $2 / 1048576 }' /proc/meminfo)," \
         "$(lscpu | awk -F': *' '/Model name/ { print $2; exit }')"
    echo "new code on all $(nproc) cores unless marked (1 thread)"
    echo
} > "$SUMMARY"
row "measure" "old" "new" "old/new"
row "-------" "---" "---" "-------"

STUDIES="$WORK/studies"; RUNS="$WORK/runs"
mkdir -p "$STUDIES" "$RUNS"

for n in $SUBJECTS; do
    study="$STUDIES/w$n"; gz="$STUDIES/w$n-gz"
    note "writing the whole-brain study of $n subjects ($SIZE)"
    "$NEW_ZELTA" example "$study" --size "$SIZE" --subjects "$n" --force 2> /dev/null
    "$NEW_ZELTA" example "$gz" --size "$SIZE" --subjects "$n" --format nii.gz --force 2> /dev/null
    echo "study w$n: $n subjects; $(grep 'Lesions cover' "$study/README.txt")" >> "$RESULTS/studies.txt"

    for code in old new; do
        bench=$([ $code = old ] && echo "$OLD_BENCH" || echo "$NEW_BENCH")
        zelta=$([ $code = old ] && echo "$OLD_ZELTA" || echo "$NEW_ZELTA")
        for kind in nii gz; do
            dir=$([ $kind = nii ] && echo "$study" || echo "$gz")
            r="$RUNS/$code-load-$kind-$n"; rundir "$dir" "$r"
            note "$code: loading w$n ($kind)"
            (cd "$r" && timed "$r/load" "$bench" load "$r/report" > "$r/trace.txt")
        done
        r="$RUNS/$code-rv-$n"; rundir "$study" "$r"
        note "$code: one RV search round on w$n"
        (cd "$r" && timed "$r/rv" "$bench" rv-round "$r/report" > "$r/trace.txt")
        if [ $code = new ]; then
            r1="$RUNS/new1-rv-$n"; rundir "$study" "$r1"
            note "new: one RV search round on w$n, 1 thread"
            (cd "$r1" && ZELTA_BENCH_THREADS=1 timed "$r1/rv" "$bench" rv-round "$r1/report" > "$r1/trace.txt")
        fi
    done
    # The whole searches, old and new in turn, REPEAT times each; the
    # fastest run of each is the one reported (the machine's speed drifts
    # from minute to minute), and every run's outputs are compared.
    for rep in $(seq "$REPEAT"); do
        for code in old new; do
            zelta=$([ $code = old ] && echo "$OLD_ZELTA" || echo "$NEW_ZELTA")
            for one in "" 1; do
                r="$RUNS/$code-bml$one-$n.$rep"; rundir "$study" "$r"
                note "$code: zelta bml on w$n$([ -n "$one" ] && echo ', 1 thread'), run $rep of $REPEAT"
                (cd "$r" && timed "$r/bml" "$zelta" --threads "${one:-0}" bml 2> "$r/stderr.txt" |
                    "$STAMP" stamp "$r/report" "$r/trace.txt")
            done
        done
    done
    for code in old new; do for one in "" 1; do
        r="$RUNS/$code-bml$one-$n"; best=1
        for rep in $(seq 2 "$REPEAT"); do
            if awk -v a="$(wall "$r.$rep/bml.time")" -v b="$(wall "$r.$best/bml.time")" 'BEGIN { exit !(a < b) }'; then
                best=$rep
            fi
        done
        rm -rf "$r"; mv "$r.$best" "$r"
        for rep in $(seq "$REPEAT"); do
            [ -d "$r.$rep" ] || continue
            compare "$r" "$r.$rep" trace.txt log.zelta roi.zelta bn.zelta bn.xdsl gain_map_zelta.nii
            rm -rf "$r.$rep"
        done
    done; done

    echo "w$n:" >> "$RESULTS/cmp.txt"
    compare "$RUNS/old-load-nii-$n" "$RUNS/new-load-nii-$n" trace.txt
    compare "$RUNS/old-load-gz-$n" "$RUNS/new-load-gz-$n" trace.txt
    compare "$RUNS/old-rv-$n" "$RUNS/new-rv-$n" trace.txt
    compare "$RUNS/old-rv-$n" "$RUNS/new1-rv-$n" trace.txt
    for k in rv_id rv_gain rv_k2 positive_gain_candidates; do
        if [ "$(key "$RUNS/old-rv-$n/report" $k)" != "$(key "$RUNS/new-rv-$n/report" $k)" ]; then
            echo "  DIFFERENT: RV search result $k" >> "$RESULTS/cmp.txt"; SAME=0
        fi
    done
    for a in old-bml old-bml1; do for b in new-bml new-bml1; do
        compare "$RUNS/$a-$n" "$RUNS/$b-$n" trace.txt log.zelta roi.zelta bn.zelta bn.xdsl \
            label_field_zelta.hdr label_field_zelta.img label_field_zelta.nii \
            prob_map_zelta.hdr prob_map_zelta.img prob_map_zelta.nii gain_map_zelta.nii
    done; done

    o="$RUNS/old-load-nii-$n"; w="$RUNS/new-load-nii-$n"
    a=$(key "$o/report" load_seconds); b=$(key "$w/report" load_seconds)
    row "w$n load .nii (s)" "$a" "$b" "$(ratio "$a" "$b")"
    o="$RUNS/old-load-gz-$n"; w="$RUNS/new-load-gz-$n"
    a=$(key "$o/report" load_seconds); b=$(key "$w/report" load_seconds)
    row "w$n load .nii.gz (s)" "$a" "$b" "$(ratio "$a" "$b")"
    a=$(key "$RUNS/old-rv-$n/report" rv_round_seconds); b=$(key "$RUNS/new-rv-$n/report" rv_round_seconds)
    row "w$n RV search round 1 (s)" "$a" "$b" "$(ratio "$a" "$b")"
    b=$(key "$RUNS/new1-rv-$n/report" rv_round_seconds)
    row "w$n RV search round 1, new on 1 thread (s)" "$a" "$b" "$(ratio "$a" "$b")"
    o="$RUNS/old-bml-$n/report"; w="$RUNS/new-bml-$n/report"
    a=$(key "$o" mean_round_seconds); b=$(key "$w" mean_round_seconds)
    row "w$n bml mean round ($(key "$w" rounds) rounds) (s)" "$a" "$b" "$(ratio "$a" "$b")"
    a=$(wall "$RUNS/old-bml-$n/bml.time"); b=$(wall "$RUNS/new-bml-$n/bml.time")
    row "w$n zelta bml total (s)" "$a" "$b" "$(ratio "$a" "$b")"
    a1=$(wall "$RUNS/old-bml1-$n/bml.time"); b1=$(wall "$RUNS/new-bml1-$n/bml.time")
    row "w$n zelta bml total, 1 thread (s)" "$a1" "$b1" "$(ratio "$a1" "$b1")"
    row "w$n zelta bml parallel efficiency, $NPROC cores" "$(efficiency "$a1" "$a")" "$(efficiency "$b1" "$b")" "-"
    l=$(key "$RUNS/new-load-nii-$n/report" load_seconds)
    row "w$n zelta bml total / load .nii, new" "-" "$(ratio "$b" "$l")" "-"
    a=$(peak "$RUNS/old-bml-$n/bml.time"); b=$(peak "$RUNS/new-bml-$n/bml.time")
    row "w$n zelta bml peak memory (MB)" "$a" "$b" "$(ratio "$a" "$b")"
    a=$(peak "$RUNS/old-load-nii-$n/load.time"); b=$(peak "$RUNS/new-load-nii-$n/load.time")
    row "w$n load peak memory (MB)" "$a" "$b" "$(ratio "$a" "$b")"
    if [ "$KEEP" = 0 ]; then rm -rf "$study" "$gz" "$RUNS"/*-"$n"; fi
done

# --- belief propagation on a whole-brain-sized field ----------------------------
for code in old new; do
    bench=$([ $code = old ] && echo "$OLD_BENCH" || echo "$NEW_BENCH")
    note "$code: belief propagation"
    "$bench" lbp "$RESULTS/lbp-$code.report" > /dev/null
done
if [ "$(key "$RESULTS/lbp-old.report" lbp_checksum)" != "$(key "$RESULTS/lbp-new.report" lbp_checksum)" ]; then
    echo "  DIFFERENT: belief propagation checksum" >> "$RESULTS/cmp.txt"; SAME=0
fi
a=$(key "$RESULTS/lbp-old.report" lbp_seconds); b=$(key "$RESULTS/lbp-new.report" lbp_seconds)
row "LBP, $(key "$RESULTS/lbp-new.report" lbp_nodes) nodes, 5 iterations (s)" "$a" "$b" "$(ratio "$a" "$b")"
ZELTA_BENCH_THREADS=1 "$NEW_BENCH" lbp "$RESULTS/lbp-new1.report" > /dev/null
ZELTA_BENCH_THREADS=1 "$OLD_BENCH" lbp "$RESULTS/lbp-old1.report" > /dev/null
a=$(key "$RESULTS/lbp-old1.report" lbp_seconds); b=$(key "$RESULTS/lbp-new1.report" lbp_seconds)
row "  the same on 1 thread (s)" "$a" "$b" "$(ratio "$a" "$b")"
for t in "" 1; do
    f="$RESULTS/lbp-new$t.report"
    [ -n "$(key "$f" lbp_sweeps_seconds)" ] || continue
    s=$(key "$f" lbp_sweeps_seconds); d=$(key "$f" lbp_division_bound_seconds)
    row "  sweeps alone, graph built once, new$([ -n "$t" ] && echo ', 1 thread') (s)" "-" "$s" "-"
    row "  division bound of the sweeps$([ -n "$t" ] && echo ', 1 thread') (s)" "-" "$d" "$(ratio "$s" "$d")"
done
s=$(key "$RESULTS/lbp-new.report" lbp_sweeps_seconds); s1=$(key "$RESULTS/lbp-new1.report" lbp_sweeps_seconds)
[ -n "$s" ] && [ -n "$s1" ] && row "  sweeps' parallel efficiency, $NPROC cores" "-" "$(efficiency "$s1" "$s")" "-"

# --- what the machine gives its cores ---------------------------------------------
# What the threads can give at all: divisions alone scale as far as the
# cores' dividers do (threads that share a physical core share its
# divider), copying memory only as far as the memory system does.
note "the machine: divisions and memory copying, 1 thread and $NPROC"
"$NEW_BENCH" machine "$RESULTS/machine.report"
m="$RESULTS/machine.report"
row "machine: divisions alone, speed-up on $NPROC threads" "-" "$(key "$m" compute_speedup)" "-"
row "machine: memory copy, 1 thread (GB/s)" "-" "$(key "$m" copy_one_thread_gb_per_second)" "-"
row "machine: memory copy, $NPROC threads (GB/s)" "-" "$(key "$m" copy_all_threads_gb_per_second)" "-"
row "machine: memory copy, speed-up on $NPROC threads" "-" "$(key "$m" copy_speedup)" "-"

# --- jackknife ensemble on a smaller study ---------------------------------------
study="$STUDIES/jk$JK_SUBJECTS"
note "writing the whole-brain study of $JK_SUBJECTS subjects for the jackknife"
"$NEW_ZELTA" example "$study" --size "$SIZE" --subjects "$JK_SUBJECTS" --force 2> /dev/null
JK_RUNS="old new new1"
[ "$OLD_JK1" = 1 ] && JK_RUNS="old old1 new new1"
for run in $JK_RUNS; do
    code=${run%1}
    zelta=$([ $code = old ] && echo "$OLD_ZELTA" || echo "$NEW_ZELTA")
    threads=$([ "$run" != "$code" ] && echo 1 || echo 0)
    r="$RUNS/$run-jk"; rundir "$study" "$r"
    note "$run: jackknife ensemble of $JK_SUBJECTS resamples (--threads $threads)"
    (cd "$r" && timed "$r/jk" "$zelta" --threads "$threads" ensemble --method jackknife > "$r/trace.txt" 2> "$r/stderr.txt")
done
echo "jackknife:" >> "$RESULTS/cmp.txt"
for run in $JK_RUNS; do
    [ "$run" = old ] && continue
    compare "$RUNS/old-jk" "$RUNS/$run-jk" trace.txt log.zelta model.el.zelta bn.el.zelta bn.el.xdsl \
        log.el.zelta roi.el.zelta label_field_zeltael.hdr label_field_zeltael.img label_field_zeltael.nii \
        prob_map_zeltael.hdr prob_map_zeltael.img prob_map_zeltael.nii
done
a=$(wall "$RUNS/old-jk/jk.time"); b=$(wall "$RUNS/new-jk/jk.time")
row "jackknife ensemble, $JK_SUBJECTS subjects, total (s)" "$a" "$b" "$(ratio "$a" "$b")"
b1=$(wall "$RUNS/new1-jk/jk.time"); a1="-"
[ -e "$RUNS/old1-jk/jk.time" ] && a1=$(wall "$RUNS/old1-jk/jk.time")
row "  the same on 1 thread (s)" "$a1" "$b1" "$(ratio "$a1" "$b1")"
row "  parallel efficiency, $NPROC cores" "$([ "$a1" = - ] && echo - || efficiency "$a1" "$a")" "$(efficiency "$b1" "$b")" "-"
a=$(peak "$RUNS/old-jk/jk.time"); b=$(peak "$RUNS/new-jk/jk.time")
row "jackknife ensemble peak memory, largest process (MB)" "$a" "$b" "$(ratio "$a" "$b")"
if [ "$KEEP" = 0 ]; then rm -rf "$study" "$RUNS"/*-jk; fi

# --- permutation tests (new code only) -------------------------------------------
# The round-1 null distribution of 10,000 permutations: on a whole-brain
# example study of 73 subjects (only its voxels lesioned in more than a
# fifth of the subjects are scanned), and on a dense synthetic study in
# which all of its 300,000 candidates are.
study="$STUDIES/perm73"
note "writing the whole-brain study of 73 subjects for the permutation tests"
"$NEW_ZELTA" example "$study" --size "$SIZE" --subjects 73 --force 2> /dev/null
r="$RUNS/new-perm"; rundir "$study" "$r"
note "new: 10000 permutations of round 1 on the 73-subject study"
(cd "$r" && "$NEW_BENCH" permute "$r/report" > /dev/null)
(cd "$r" && ZELTA_BENCH_THREADS=1 "$NEW_BENCH" permute "$r/report1" > /dev/null)
note "new: 10000 permutations of round 1 on the dense study"
"$NEW_BENCH" permute-dense "$RESULTS/perm-dense.report" > /dev/null
ZELTA_BENCH_THREADS=1 "$NEW_BENCH" permute-dense "$RESULTS/perm-dense1.report" > /dev/null
c=$(key "$r/report" candidates)
row "10000 permutations, 73 subj., $c cand. (s)" "-" "$(key "$r/report" permute_seconds)" "-"
row "  the same on 1 thread (s)" "-" "$(key "$r/report1" permute_seconds)" "-"
row "10000 permutations, 73 subj., 300000 active (s)" "-" "$(key "$RESULTS/perm-dense.report" permute_seconds)" "-"
row "  the same on 1 thread (s)" "-" "$(key "$RESULTS/perm-dense1.report" permute_seconds)" "-"
if [ "$KEEP" = 0 ]; then rm -rf "$study" "$r"; fi

{
    echo
    cat "$RESULTS/studies.txt"
    echo
    if [ "$SAME" = 1 ]; then echo "outputs: every trace and result file identical (cmp)"; else echo "outputs: DIFFERENCES, see cmp.txt"; fi
} >> "$SUMMARY"
cat "$SUMMARY"
[ "$SAME" = 1 ]
