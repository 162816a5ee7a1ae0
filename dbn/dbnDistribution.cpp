// Joint counts of node sets, voxel screening before a region search, and
// the permutation of the function variable.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Bit layout: adds to sum[v - 64 * first], for the nodes v < last of the
// words first .. end - 1, the ones of case block c, or with `fv` the cells
// equal to the fv (bits of the block's cases in `valid`).
__attribute__((target_clones("popcnt", "default")))
void add_block_counts(const Samples& s, long first, long end, long c, long last, const std::uint64_t* fv,
                      std::uint64_t valid, int* sum) {
    std::uint64_t block[64];
    BitRowTile tile;
    for (long w = first; w < end; ++w) {
        const long width = std::min<long>(64, last - w * 64);
        tile.loadFor(s, w, c);
        tile.transpose(w, block);
        int* to = sum + (w - first) * 64;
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
    int nVoxels = static_cast<int>(latticeVoxels());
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
    // match the fv) in pieces of kPieceWords words of 64 voxels, handed to
    // the threads in turn; each piece walks every row across its voxels.
    // A piece marks its kept voxels in a bit map and counts them, so that
    // the list is then written on the threads at known offsets. (A study
    // shared among the ranks keeps every sum until they are summed.)
    const long last = std::min<long>(nVoxels, nNodes);
    if (last <= 0) return;
    constexpr long kPieceWords = 64;
    const long words = (last + 63) / 64;
    const long pieces = (words + kPieceWords - 1) / kPieceWords;
    const bool shared = subjects_shared();
    const int n = static_cast<int>(study_subjects(*this));
    auto keep = [&](int sum) {
        if (type == 0) return sum != 0;
        if (type == 1) return sum >= th;
        return std::fabs(static_cast<double>(sum) / n) > th;
    };
    std::vector<std::uint64_t> kept(static_cast<size_t>(words), 0);
    std::vector<long> keptIn(static_cast<size_t>(pieces), 0);
    auto mark = [&](long piece, const int* sum) {
        const long first = piece * kPieceWords * 64, end = std::min(last, first + kPieceWords * 64);
        long count = 0;
        for (long v = first; v < end; ++v)
            if (keep(sum[v - first])) {
                kept[static_cast<size_t>(v / 64)] |= std::uint64_t{1} << (v % 64);
                ++count;
            }
        keptIn[static_cast<size_t>(piece)] = count;
    };
    std::vector<int> wholeSums(shared ? static_cast<size_t>(last) : 0);

    const long blocks = (nCases + 63) / 64;
    std::vector<std::uint64_t> fvBits(static_cast<size_t>(blocks), 0), valid(static_cast<size_t>(blocks), 0);
    for (long i = 0; i < nCases; ++i) {
        valid[static_cast<size_t>(i / 64)] |= std::uint64_t{1} << (i % 64);
        if (type == 2 && fv[static_cast<size_t>(i)] == '1') fvBits[static_cast<size_t>(i / 64)] |= std::uint64_t{1} << (i % 64);
    }
    std::vector<std::vector<int>> locals(static_cast<size_t>(thread_count()));
    for_pieces_in_turn(pieces, [&](long piece, int worker) {
        std::vector<int>& local = locals[static_cast<size_t>(worker)];
        local.resize(static_cast<size_t>(kPieceWords * 64));
        const long firstWord = piece * kPieceWords, endWord = std::min(words, firstWord + kPieceWords);
        const long first = firstWord * 64, end = std::min(last, endWord * 64);
        int* sum = shared ? wholeSums.data() + first : local.data();
        std::fill(sum, sum + (end - first), 0);
        if (packed()) {
            // Bit layout: 64 voxels by 64 cases at a time, turned into one
            // word per voxel and counted (ones, or for type 2 cells equal
            // to the fv); case blocks outside, so that each block's rows
            // are read along their words.
            for (long c = 0; c < blocks; ++c)
                add_block_counts(*this, firstWord, endWord, c, last, type == 2 ? &fvBits[static_cast<size_t>(c)] : nullptr,
                                 valid[static_cast<size_t>(c)], sum);
        } else {
            for (long i = 0; i < nCases; ++i) {
                const char* row = data + i * nNodes;
                if (type == 2) {
                    const char f = fv[static_cast<size_t>(i)];
                    for (long v = first; v < end; ++v) sum[v - first] += row[v] == f ? 1 : 0;
                } else {
                    for (long v = first; v < end; ++v) sum[v - first] += std::abs(row[v] - '0');
                }
            }
        }
        if (!shared) mark(piece, sum);
    });
    if (shared) {
        std::vector<std::int64_t> wide(wholeSums.begin(), wholeSums.end());
        sum_over_subjects(wide);
        for (long v = 0; v < last; ++v) wholeSums[static_cast<size_t>(v)] = static_cast<int>(wide[static_cast<size_t>(v)]);
        parallel_for(pieces, [&](long first, long end, int) {
            for (long piece = first; piece < end; ++piece) mark(piece, wholeSums.data() + piece * kPieceWords * 64);
        });
    }

    // The kept voxels in order, every piece's at its offset.
    std::vector<long> offset(static_cast<size_t>(pieces) + 1, 0);
    for (long piece = 0; piece < pieces; ++piece) offset[static_cast<size_t>(piece) + 1] = offset[static_cast<size_t>(piece)] + keptIn[static_cast<size_t>(piece)];
    selected.resize(static_cast<size_t>(offset.back()));
    parallel_for(pieces, [&](long firstPiece, long endPiece, int) {
        for (long piece = firstPiece; piece < endPiece; ++piece) {
            int* to = selected.data() + offset[static_cast<size_t>(piece)];
            for (long w = piece * kPieceWords; w < std::min(words, (piece + 1) * kPieceWords); ++w)
                for (std::uint64_t bits = kept[static_cast<size_t>(w)]; bits != 0; bits &= bits - 1)
                    *to++ = static_cast<int>(w * 64 + std::countr_zero(bits));
        }
    });
}

// New fv of case j = old fv of case p_j, p_j being the rank of case j's key
// among the keys unif(1000000000) drawn for all cases in case order.
void Samples::permute_fv() {
    int nVoxels = static_cast<int>(latticeVoxels());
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
