/*
 * Scores a round's candidates from packed bit columns while each rank holds just a block of the
 * subjects. The constructor sorts the block's cases into groups by RV configuration and fv state;
 * run counts a candidate's ones per group, sums the counts over the blocks and computes scores
 * from the sums. The ranks meet in sum_over_subjects, so they must make the same calls in the same
 * order with arrays of equal length. Scores and own K2 therefore use study totals, while bit masks
 * and columns cover the block.
 */
#include "parentScanShared.h"

#include <algorithm>
#include <cstring>

#include "caseGroups.h"
#include "dbnSamples.h"
#include "dbnThreads.h"
#include "parentScanFamily.h"
#include "subjectShare.h"

// candidates, and columns if adopted, are kept by reference or pointer and must outlive the scan.
// The gamma table is sized for the study's subjects, not the block's, because summed counts can
// reach that number.
SharedParentScan::SharedParentScan(Samples& samples, const std::vector<int>& rvNodes, int fvNode,
                                   const std::vector<int>& candidates, const std::vector<int>& ns,
                                   const BitColumns* columns)
    : candidates_(candidates), S_(study_subjects(samples)), gamma_(gammaTableSize(study_subjects(samples), ns)) {
    const long B = samples.nCases;  // this block's subjects
    const int K = static_cast<int>(rvNodes.size());
    std::vector<long> key;
    rvConfigurations(samples, rvNodes, key);
    // Rounded up to whole 64-bit words: 70 cases take 2 words, and case 65 is bit 1 of word 1.
    fvBits_.assign(static_cast<size_t>((B + 63) / 64), 0);
    for (long i = 0; i < B; ++i) {
        const int f = familyCell(samples, fvNode, i) - '0';
        // Appends the fv state as the lowest bit of the key: configuration 3 with f = 1 becomes 7.
        // For K RVs the keys run from 0 to 2^(K+1) - 1, which is the length of present below.
        key[static_cast<size_t>(i)] = 2 * key[static_cast<size_t>(i)] + f;
        if (f == 1) fvBits_[static_cast<size_t>(i / 64)] |= 1ULL << (i % 64);
    }
    // The study's groups: every key of this block, then the sizes summed
    // over the blocks of every key a block holds (2^(K+1) keys at most, and
    // at most as many as the subjects); their masks over this block's cases.
    std::vector<std::int64_t> present(static_cast<size_t>(2L << K), 0);
    for (long k : key) ++present[static_cast<size_t>(k)];
    sum_over_subjects(present);
    std::vector<GroupKey> study;
    // Groups are listed by ascending key from the summed sizes, including those without a case in
    // this block. That gives the ranks the same number and order of groups, so their count rows
    // line up when summed.
    for (size_t k = 0; k < present.size(); ++k)
        if (present[k] != 0) study.push_back(GroupKey{static_cast<long>(k), static_cast<long>(present[k])});
    groups_ = caseGroups(key, study);
    // Columns packed for another number of cases would not match the group masks, so the scan then
    // packs its own.
    if (columns && columns->cases() == B) {
        columns_ = columns;
    } else {
        own_.build(samples, candidates);
        columns_ = &own_;
    }
}

// Candidates in pieces, so that the counts summed at once stay small: per
// candidate its ones in every group, its ones and its distance to the fv.
void SharedParentScan::run(double baseline, std::vector<ParentScanRecord>& records) {
    records.clear();
    const long n = static_cast<long>(candidates_.size());
    const long G = static_cast<long>(groups_.groups.size());
    const long width = G + 2;
    // Limits one round of summing to about 2^23 counts: 14 groups make a width of 16 and pieces of
    // 524288 candidates. The lower bound of 1 keeps the loop advancing when a row alone exceeds
    // the limit.
    const long piece = std::max<long>(1, (1L << 23) / width);
    const long words = columns_->words();
    std::vector<std::int64_t> counts;
    for (long first = 0; first < n; first += piece) {
        const long last = std::min(n, first + piece);
        counts.assign(static_cast<size_t>((last - first) * width), 0);
        parallel_for(
            last - first,
            [&](long from, long to, int) {
                for (long p = from; p < to; ++p) {
                    std::int64_t* c = counts.data() + p * width;
                    const long k = columns_->indexOf(candidates_[static_cast<size_t>(first + p)]);
                    if (k < 0) continue;
                    const std::uint64_t* bits = columns_->column(k);
                    for (long g = 0; g < G; ++g) c[g] = groups_.onesIn(g, bits);
                    c[G] = countOnes(bits, words);
                    long distance = 0;
                    // For two-state columns the sum of |fv - c| is the number of differing bits:
                    // 0110 against 0011 gives 0101, a distance of 2.
                    for (long w = 0; w < words; ++w) distance += __builtin_popcountll(bits[w] ^ fvBits_[static_cast<size_t>(w)]);
                    c[G + 1] = distance;
                }
            },
            256);
        // Stands between the two parallel loops because scores need complete study counts; K2 is
        // not additive over blocks.
        sum_over_subjects(counts);
        std::vector<ParentScanRecord> found(static_cast<size_t>(last - first));
        parallel_for(
            last - first,
            [&](long from, long to, int) {
                for (long p = from; p < to; ++p) {
                    const std::int64_t* c = counts.data() + p * width;
                    auto onesOf = [&](long g) { return static_cast<long>(c[g]); };
                    const double score = k2_two_state_family(
                        static_cast<long>(groups_.configurations.size()),
                        [&](long j, int cs, int f) { return groups_.count(j, cs, f, onesOf); },
                        [&](long n0, long n1) { return k2_two_state_term(gamma_, n0, n1); });
                    ParentScanRecord& rec = found[static_cast<size_t>(p)];
                    rec.position = first + p;
                    rec.score = score;
                    rec.gain = score - baseline;
                    rec.positive = rec.gain > 0;
                    // Norm, distance and own K2 are worked out for positive gains alone, since the
                    // other records are dropped below.
                    if (!rec.positive) continue;
                    const long total = static_cast<long>(c[G]);
                    rec.norm = static_cast<int>(total);
                    rec.fvDistance = static_cast<int>(c[G + 1]);
                    // The zeros are the study's subjects less the summed ones: 100 subjects with
                    // 30 ones give {70, 30}. The block's case count would be wrong here.
                    const long own[2] = {S_ - total, total};
                    rec.ownK2 = k2_score_of_counts(gamma_, own, 2, 1);
                }
            },
            1024);
        // Records are appended after the parallel loop, in index order, which keeps them in scan
        // order whatever the threads did.
        for (const ParentScanRecord& rec : found)
            if (rec.positive) records.push_back(rec);
    }
}

// Counts the candidates whose column equals the one at position over the whole study, that one
// included. A position outside the list, or one whose node has no packed column, gives 0.
long SharedParentScan::countSameColumn(long position) {
    const long n = static_cast<long>(candidates_.size());
    if (S_ == 0 || position < 0 || position >= n) return 0;
    const long ref = columns_->indexOf(candidates_[static_cast<size_t>(position)]);
    std::vector<std::int64_t> differs(static_cast<size_t>(n), 0);
    const size_t bytes = sizeof(std::uint64_t) * static_cast<size_t>(columns_->words());
    parallel_for(
        n,
        [&](long from, long to, int) {
            for (long p = from; p < to; ++p) {
                const long k = columns_->indexOf(candidates_[static_cast<size_t>(p)]);
                // A block without words finds no difference and leaves the verdict to the other
                // ranks.
                differs[static_cast<size_t>(p)] =
                    k < 0 || ref < 0 || (bytes > 0 && std::memcmp(columns_->column(k), columns_->column(ref), bytes) != 0);
            }
        },
        4096);
    // Equality within one block is not enough. After the sum, differs holds the number of blocks
    // in which the columns differ, so sums of 0, 2, 0 mean two equal candidates.
    sum_over_subjects(differs);
    return static_cast<long>(std::count(differs.begin(), differs.end(), 0));
}
