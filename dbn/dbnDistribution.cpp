// Joint counts of node sets, voxel screening before a region search, and
// the permutation of the function variable.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dbnBitColumns.h"
#include "dbnExtra.h"
#include "dbnSamples.h"
#include "dbnThreads.h"
#include "subjectShare.h"
#include "trace.h"

// Joint count table of the listed nodes, first listed node fastest:
//   w_0 = 1, w_{j+1} = w_j * ns[nodes[j]];  a case with states s_0..s_{k-1}
//   is counted at index sum_j s_j * w_j;  the table has w_k entries.
// A listed node outside the matrix leaves the table empty; a case whose
// states fall outside the table is reported and not counted.
void Samples::getDistribution(std::vector<double>& counts, std::vector<int> nodes) {
    counts.clear();
    for (int n : nodes) {
        if (n < 0 || n >= nNodes) {
            message_printf("Samples::getDistribution: node %d out of bound\n", n);
            return;
        }
    }
    size_t k = nodes.size();
    std::vector<long> weights(k + 1);
    weights[0] = 1;
    for (size_t j = 0; j < k; ++j) weights[j + 1] = weights[j] * ns[nodes[j]];
    counts.assign(static_cast<size_t>(weights[k]), 0.0);

    std::vector<char> conf(k);
    long outside = 0;
    for (long i = 0; i < nCases; ++i) {
        for (size_t j = 0; j < k; ++j) conf[j] = cell(nodes[j], i);
        long index = 0;
        conf2ind_wq(conf.data(), index, weights);
        if (index < 0 || index >= weights[k]) {
            ++outside;
            continue;
        }
        counts[index] += 1;
    }
    if (outside > 0)
        message_printf("Samples::getDistribution: %ld cases hold states outside their nodes' "
                       "ranges and were not counted\n",
                       outside);
}

void Samples::getDistribution(std::vector<double>& counts) {
    std::vector<int> all;
    for (long j = 0; j < nNodes; ++j) all.push_back(static_cast<int>(j));
    getDistribution(counts, all);
}

namespace {

// Bit layout: adds to sum[v], for the nodes v < last of the words first ..
// end - 1, the ones of case block c, or with `fv` the cells equal to the
// fv (bits of the block's cases in `valid`).
__attribute__((target_clones("popcnt", "default")))
void add_block_counts(const Samples& s, long first, long end, long c, long last, const std::uint64_t* fv,
                      std::uint64_t valid, int* sum) {
    std::uint64_t block[64];
    BitRowTile tile;
    for (long w = first; w < end; ++w) {
        const long width = std::min<long>(64, last - w * 64);
        tile.loadFor(s, w, c);
        tile.transpose(w, block);
        int* to = sum + w * 64;
        if (fv) {
            for (long b = 0; b < width; ++b) to[b] += __builtin_popcountll(~(block[b] ^ *fv) & valid);
        } else {
            for (long b = 0; b < width; ++b) to[b] += __builtin_popcountll(block[b]);
        }
    }
}

}  // namespace

// Screening of the voxels v = 0..X*Y*Z-1, with norm(column) = sum_i |cell_i - '0'|:
//   type 0: norm != 0;  type 1: norm >= th (0 <= th <= nCases);
//   type 2: |matching_coef(column, fv column)| > th;  other types: none.
void Samples::pre_threshold(std::vector<int>& selected, int type, double th) {
    selected.clear();
    int nVoxels = xSiz * ySiz * zSiz;
    if (type == 1) {
        if (th < 0) {
            trace_printf("Error: th MUST be greater than 0\n");
            std::exit(1);
        }
        if (th > study_subjects(*this)) {
            trace_printf("Error: th MUST be less than sample size\n");
            std::exit(1);
        }
    }
    if (type < 0 || type > 2) return;

    std::vector<char> fv(static_cast<size_t>(nCases));
    if (type == 2) {
        if (nVoxels >= nNodes) {
            getOneNode(fv.data(), nVoxels);  // reports the missing fv node
            return;
        }
        getOneNode(fv.data(), nVoxels);
    }
    // Integer column sums (the norm, or for type 2 the count of cases that
    // match the fv), accumulated over whole row segments: each worker takes
    // a range of voxels and walks every row across it. Each worker clears
    // its own range of the sums first, so that their pages are first
    // touched on every thread rather than by the caller.
    const long last = std::min<long>(nVoxels, nNodes);
    if (last <= 0) return;
    std::unique_ptr<int[]> sums(new int[static_cast<size_t>(last)]);
    if (packed()) {
        // Bit layout: 64 voxels by 64 cases at a time, turned into one word
        // per voxel and counted (ones, or for type 2 cells equal to the fv).
        const long blocks = (nCases + 63) / 64;
        std::vector<std::uint64_t> fvBits(static_cast<size_t>(blocks), 0), valid(static_cast<size_t>(blocks), 0);
        for (long i = 0; i < nCases; ++i) {
            valid[static_cast<size_t>(i / 64)] |= std::uint64_t{1} << (i % 64);
            if (type == 2 && fv[static_cast<size_t>(i)] == '1') fvBits[static_cast<size_t>(i / 64)] |= std::uint64_t{1} << (i % 64);
        }
        parallel_for(
            (last + 63) / 64,
            [&](long firstWord, long endWord, int) {
                std::fill(sums.get() + firstWord * 64, sums.get() + std::min(last, endWord * 64), 0);
                // case blocks outside, so that each block's rows are read
                // along their words
                for (long c = 0; c < blocks; ++c)
                    add_block_counts(*this, firstWord, endWord, c, last, type == 2 ? &fvBits[static_cast<size_t>(c)] : nullptr,
                                     valid[static_cast<size_t>(c)], sums.get());
            },
            64);
    } else {
        parallel_for(
            last,
            [&](long first, long end, int) {
                int* sum = sums.get();
                std::fill(sum + first, sum + end, 0);
                for (long i = 0; i < nCases; ++i) {
                    const char* row = data + i * nNodes;
                    if (type == 2) {
                        const char f = fv[static_cast<size_t>(i)];
                        for (long v = first; v < end; ++v) sum[v] += row[v] == f ? 1 : 0;
                    } else {
                        for (long v = first; v < end; ++v) sum[v] += std::abs(row[v] - '0');
                    }
                }
            },
            16384);
    }
    if (subjects_shared()) {
        std::vector<std::int64_t> wide(sums.get(), sums.get() + last);
        sum_over_subjects(wide);
        for (long v = 0; v < last; ++v) sums[static_cast<size_t>(v)] = static_cast<int>(wide[static_cast<size_t>(v)]);
    }
    // The voxels kept, range by range on the threads, joined in order.
    const int n = static_cast<int>(study_subjects(*this));
    auto keep = [&](int sum) {
        if (type == 0) return sum != 0;
        if (type == 1) return sum >= th;
        return std::fabs(static_cast<double>(sum) / n) > th;
    };
    constexpr long kSelectChunk = 32768;
    std::vector<std::vector<int>> kept(static_cast<size_t>(std::max(1, thread_count())));
    const int chunks = parallel_for(
        last,
        [&](long first, long end, int chunk) {
            std::vector<int>& mine = kept[static_cast<size_t>(chunk)];
            for (long v = first; v < end; ++v)
                if (keep(sums[static_cast<size_t>(v)])) mine.push_back(static_cast<int>(v));
        },
        kSelectChunk);
    size_t total = 0;
    for (int c = 0; c < chunks; ++c) total += kept[static_cast<size_t>(c)].size();
    selected.reserve(total);
    for (int c = 0; c < chunks; ++c) selected.insert(selected.end(), kept[static_cast<size_t>(c)].begin(), kept[static_cast<size_t>(c)].end());
}

// New fv of case j = old fv of case p_j, p_j being the rank of case j's key
// among the keys unif(1000000000) drawn for all cases in case order.
void Samples::permute_fv() {
    int nVoxels = xSiz * ySiz * zSiz;
    std::vector<int> keys;
    for (long j = 0; j < nCases; ++j) keys.push_back(unif(1000000000));
    std::vector<int> sorted = keys;
    std::sort(sorted.begin(), sorted.end());

    if (nVoxels < 0 || nVoxels >= nNodes) {
        std::vector<char> none(1);
        getOneNode(none.data(), nVoxels);  // reports the missing fv node
        return;
    }
    std::vector<char> oldFv(static_cast<size_t>(nCases));
    std::vector<char> newFv(static_cast<size_t>(nCases));
    getOneNode(oldFv.data(), nVoxels);
    for (long j = 0; j < nCases; ++j) newFv[j] = oldFv[binarySearch(sorted, keys[j])];
    setOneNode(newFv.data(), nVoxels);
}
