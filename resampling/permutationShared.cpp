/*
 * Scores one round's study fv and all its permutations when each rank holds only a block of the
 * subjects. Every rank builds the same permuted fv from the full column and the seed, then counts
 * its own block's candidate ones with bit masks and population counts. Summing those counts over
 * the blocks gives whole-study tables, from which every rank derives the same gains. The
 * candidates' ones per stratum do not depend on the fv, so they are counted once and reused for
 * each arrangement, while the ones under fv-1 are recounted in batches.
 */
#include "permutationShared.h"

#include <algorithm>

#include "cluster.h"
#include "dbnBitColumns.h"
#include "dbnExtra.h"
#include "dbnGammaTable.h"
#include "dbnSamples.h"
#include "dbnThreads.h"
#include "parentScanGuards.h"
#include "parentScanRound.h"
#include "subjectShare.h"

namespace {

// Counts summed at once: about 64 MiB of int64.
constexpr long kCountsPerSum = 1L << 23;


}  // namespace

void sharedRoundSignificance(Samples& samples, const std::vector<int>& F, int r, const std::vector<int>& V,
                             const BitColumns* columns, double minRvFraction, long n, std::uint64_t seed,
                             RoundSignificance& result, long done, long total,
                             const PermutationProgress& progress) {
    result.gain = 0.0;
    result.nullMaxima.assign(static_cast<size_t>(n), 0.0);
    const long S = study_subjects(samples);
    // Without candidates the gain and the maxima stay 0, but n steps are still reported so that
    // the caller's progress reaches its total.
    if (V.empty() || S <= 0) {
        if (progress)
            for (long p = 0; p < n; ++p) progress(done + p + 1, total);
        return;
    }
    const long B = samples.nCases;  // this block's subjects
    long b0 = 0, b1 = 0;
    cluster::my_share(S, b0, b1);
    const long fvNode = samples.latticeVoxels();
    std::vector<int> rvNodes;
    for (int id : F) rvNodes.push_back(id - 1);

    // the round's baseline, summed over the blocks as the search has it
    ParentScanRound m(samples, rvNodes, V.front() - 1, static_cast<int>(fvNode));
    m.scoreBaseline();
    // Sized by the whole study's S, not by the block, because the scored counts are sums over all
    // blocks.
    const GammaTable gamma(gammaTableSize(S, m.ns));

    // the whole study's fv and RV columns, on every rank
    const std::vector<char> fv = study_column(samples, fvNode);
    std::vector<std::vector<char>> rvColumns;
    for (int node : rvNodes) rvColumns.push_back(study_column(samples, node));
    FvStrata strata;
    buildFvStrata(rvColumns, S, strata);
    // Shuffling only reorders the fv, so its norm, and with it these guards, holds for every
    // permutation.
    const RvGuards guards(r, static_cast<int>(S), vector_norm(fv.data(), static_cast<int>(S)), minRvFraction);

    // the scan's strata: the RV configurations j = sum_k x_k 2^k present,
    // ascending; every subject's stratum, their sizes and fv-1 counts
    std::vector<long> j(static_cast<size_t>(S), 0);
    for (long i = 0; i < S; ++i)
        for (size_t k = 0; k < rvColumns.size(); ++k)
            j[static_cast<size_t>(i)] |= static_cast<long>(rvColumns[k][static_cast<size_t>(i)] - '0') << k;
    // Configurations are renumbered densely, so absent ones cost nothing: values 5, 0, 5, 1 leave
    // 0, 1, 5, and a subject with 5 falls in stratum 2.
    std::vector<long> present = j;
    std::sort(present.begin(), present.end());
    present.erase(std::unique(present.begin(), present.end()), present.end());
    const long G = static_cast<long>(present.size());
    std::vector<long> stratumOf(static_cast<size_t>(S));
    std::vector<long> size0(static_cast<size_t>(G), 0), size1(static_cast<size_t>(G), 0);
    for (long i = 0; i < S; ++i) {
        const long g = std::lower_bound(present.begin(), present.end(), j[static_cast<size_t>(i)]) - present.begin();
        stratumOf[static_cast<size_t>(i)] = g;
        ++(fv[static_cast<size_t>(i)] == '1' ? size1 : size0)[static_cast<size_t>(g)];
    }

    // the candidates' columns of this block, and their ones in every
    // stratum summed over the blocks (the same for every arrangement)
    BitColumns own;
    // The given columns are usable only when they cover exactly this block's subjects; otherwise
    // the candidates are packed here.
    if (!columns || columns->cases() != B) {
        std::vector<int> nodes;
        for (int id : V) nodes.push_back(id - 1);
        own.build(samples, nodes);
        columns = &own;
    }
    const long words = columns->words();
    const long nV = static_cast<long>(V.size());
    std::vector<long> column(static_cast<size_t>(nV));
    // A negative index means the candidate has no packed column; countUnder then reports zero ones
    // for it.
    for (long c = 0; c < nV; ++c) column[static_cast<size_t>(c)] = columns->indexOf(V[static_cast<size_t>(c)] - 1);
    // One bit set per stratum, with bit i for the block's i-th subject, as in the packed columns:
    // i = 70 is bit 6 of word 1. The arrangement and the strata are indexed by study position,
    // hence the offset b0.
    auto stratumMasks = [&](const std::vector<char>& arrangement, bool onlyOnes, std::uint64_t* masks) {
        std::fill(masks, masks + G * words, 0);
        for (long i = 0; i < B; ++i) {
            const long s = b0 + i;
            if (onlyOnes && arrangement[static_cast<size_t>(s)] != '1') continue;
            masks[stratumOf[static_cast<size_t>(s)] * words + i / 64] |= 1ULL << (i % 64);
        }
    };
    auto countUnder = [&](long c, const std::uint64_t* masks, std::int64_t* out) {
        const long k = column[static_cast<size_t>(c)];
        for (long g = 0; g < G; ++g) {
            long ones = 0;
            if (k >= 0) {
                const std::uint64_t* bits = columns->column(k);
                for (long w = 0; w < words; ++w) ones += __builtin_popcountll(bits[w] & masks[g * words + w]);
            }
            out[g] = ones;
        }
    };
    std::vector<std::int64_t> stratumOnes(static_cast<size_t>(nV * G));
    {
        std::vector<std::uint64_t> masks(static_cast<size_t>(G * words));
        // With onlyOnes false the fv is not looked at, and the masks cover every subject of each
        // stratum.
        stratumMasks(fv, false, masks.data());
        parallel_for(nV, [&](long from, long to, int) {
            for (long c = from; c < to; ++c) countUnder(c, masks.data(), stratumOnes.data() + c * G);
        }, 256);
        // Up to here the counts are the block's; norm and the scoring below need the sums.
        sum_over_subjects(stratumOnes);
    }
    std::vector<int> norm(static_cast<size_t>(nV), 0);
    for (long c = 0; c < nV; ++c)
        for (long g = 0; g < G; ++g) norm[static_cast<size_t>(c)] += static_cast<int>(stratumOnes[static_cast<size_t>(c * G + g)]);

    // The value of candidate c from its ones under the fv-1 cases of every
    // stratum, as RoundGainScan's two-state scan scores it.
    auto value = [&](long c, const std::int64_t* ones1) {
        const int cn = norm[static_cast<size_t>(c)];
        // The activity guard comes first because it needs no table, and it spares inactive
        // candidates the scoring.
        if (!(cn > guards.minActivity)) return 0.0;
        const std::int64_t* inStratum = stratumOnes.data() + c * G;
        // Counts the subjects on which candidate and fv differ. For a stratum with 10 candidate
        // ones, 7 of them under fv 1, and 9 fv ones, that is (10-7) + (9-7) = 5.
        long fvDistance = 0;
        for (long g = 0; g < G; ++g)
            fvDistance += (inStratum[g] - ones1[g]) + (size1[static_cast<size_t>(g)] - ones1[g]);
        const long* size[2] = {size0.data(), size1.data()};
        // The four cells of a stratum follow from the ones and the sizes by subtraction. With
        // those numbers and 20 fv zeros, state 1 has 3 and 7 subjects under fv 0 and 1, and state
        // 0 has 17 and 2.
        const double score = k2_two_state_family(
            G,
            [&](long g, int cs, int f) {
                const long ones = static_cast<long>(f == 1 ? ones1[g] : inStratum[g] - ones1[g]);
                return cs == 1 ? ones : size[f][g] - ones;
            },
            [&](long n0, long n1) { return k2_two_state_term(gamma, n0, n1); });
        const double gain = score - m.baseline;
        if (!(gain > 0)) return 0.0;
        return guards.admitsBest(cn, static_cast<int>(fvDistance)) ? gain : 0.0;
    };

    // Arrangement 0 is the study's fv, arrangement p + 1 permutation p; a
    // batch of arrangements is counted and summed at once
    const long arrangements = n + 1;
    // (the batch's masks, strata x words of the block per arrangement, kept as small)
    const long batch = std::max<long>(
        1, std::min(kCountsPerSum / std::max<long>(1, nV * G), kCountsPerSum / std::max<long>(1, G * words)));
    // The batch bounds memory but is at least one arrangement: 200000 candidates in 4 strata need
    // 800000 counts each, so 8388608/800000 allows 10 at once, unless the masks set a lower limit.
    std::vector<std::uint64_t> masks;
    std::vector<std::int64_t> counts;
    std::vector<double> best;
    for (long first = 0; first < arrangements; first += batch) {
        const long last = std::min(arrangements, first + batch), A = last - first;
        masks.assign(static_cast<size_t>(A * G * words), 0);
        parallel_for(A, [&](long from, long to, int) {
            std::vector<char> permuted;
            for (long a = from; a < to; ++a) {
                // Arrangement 0 gives p = -1, which marks the study's own fv.
                const long p = first + a - 1;
                if (p < 0) {
                    stratumMasks(fv, true, masks.data() + a * G * words);
                } else {
                    permuteFvWithinStrata(strata, fv, seed, r, p, permuted);
                    stratumMasks(permuted, true, masks.data() + a * G * words);
                }
            }
        }, 1);
        // Laid out by candidate, then arrangement, then stratum, so threads that split the
        // candidates write to separate ranges.
        counts.assign(static_cast<size_t>(nV * A * G), 0);
        parallel_for(nV, [&](long from, long to, int) {
            for (long c = from; c < to; ++c)
                for (long a = 0; a < A; ++a)
                    countUnder(c, masks.data() + a * G * words, counts.data() + (c * A + a) * G);
        }, 64);
        sum_over_subjects(counts);
        best.assign(static_cast<size_t>(A), 0.0);
        parallel_for(A, [&](long from, long to, int) {
            for (long a = from; a < to; ++a) {
                // Starting from 0 means an arrangement in which no candidate passes has a best
                // gain of 0.
                double b = 0.0;
                for (long c = 0; c < nV; ++c) {
                    const double v = value(c, counts.data() + (c * A + a) * G);
                    if (v > b) b = v;
                }
                best[static_cast<size_t>(a)] = b;
            }
        }, 1);
        // This loop runs on the calling thread, so progress comes in permutation order here. With
        // 1000 permutations per round, round 2 begins with done = 1000 and reports 1001 for p = 0.
        for (long a = 0; a < A; ++a) {
            const long p = first + a - 1;
            if (p < 0) {
                result.gain = best[static_cast<size_t>(a)];
                continue;
            }
            result.nullMaxima[static_cast<size_t>(p)] = best[static_cast<size_t>(a)];
            if (progress) progress(done + p + 1, total);
        }
    }
}
