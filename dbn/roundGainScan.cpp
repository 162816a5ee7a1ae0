#include "roundGainScan.h"

#include <algorithm>
#include <cstdlib>

#include "dbnExtra.h"
#include "dbnSamples.h"
#include "dbnThreads.h"
#include "parentScanFamily.h"

// The counts and sums below are those of the search's scan (ParentScan):
// the same cells, the same configuration terms added in the same order, so
// that a value computed here equals, bit for bit, the gain the search
// compares for the same fv.

namespace {

// Candidates per chunk at the least when they are spread over the threads.
constexpr long kMinCandidatesPerChunk = 1L << 13;
// Rows (norms) per chunk at the least when the one-stratum table is made.
constexpr long kMinNormRowsPerChunk = 16;

// The best tabled value over two-state candidates of one stratum:
// value = table[norm * (S + 1) + ones of the column under the fv-1 mask].
__attribute__((target_clones("popcnt", "default")))
double bestOneStratum(const BitColumns& columns, const long* column, const int* norm, long n,
                      const std::uint64_t* mask1, long words, const double* table, long stride) {
    double best = 0.0;
    for (long k = 0; k < n; ++k) {
        const std::uint64_t* bits = columns.column(column[k]);
        long ones1 = 0;
        for (long w = 0; w < words; ++w) ones1 += __builtin_popcountll(bits[w] & mask1[w]);
        const double v = table[norm[k] * stride + ones1];
        if (v > best) best = v;
    }
    return best;
}

}  // namespace

// What one arrangement of the fv gives every candidate alike.
struct RoundGainScan::Arrangement {
    // two-state: per stratum g, the case masks of fv 0 and fv 1 (words_
    // words each, stratum after stratum) and their sizes
    std::vector<std::uint64_t> mask0, mask1;
    std::vector<long> size0, size1;
    // general: every case's table position without the candidate's part
    std::vector<long> partial;
    const char* fv = nullptr;
};

RoundGainScan::RoundGainScan(Samples& samples, const std::vector<int>& rvNodes, int fvNode, int r,
                             const std::vector<int>& V, double baseline, const std::vector<int>& ns,
                             const BitColumns* columns, double minRvFraction)
    : S_(samples.nCases),
      words_((samples.nCases + 63) / 64),
      guards_(r, static_cast<int>(samples.nCases), 0),
      gamma_(1) {
    const long nNodes = samples.nNodes;
    nCandidates_ = static_cast<long>(V.size());
    fv_.assign(static_cast<size_t>(S_), '0');
    if (fvNode < nNodes) samples.getOneNode(fv_.data(), fvNode);
    guards_ = RvGuards(r, static_cast<int>(S_), vector_norm(fv_.data(), static_cast<int>(S_)), minRvFraction);
    if (V.empty() || S_ <= 0) return;

    baseline_ = baseline;
    gamma_ = GammaTable(gammaTableSize(S_, ns));
    const FvFamilyLayout layout = fvFamilyLayout(ns, static_cast<int>(rvNodes.size()));
    if (!layout.sizesKnown) return;  // the working matrix could not be built
    slotWeight_ = layout.slotWeight;
    fvWeight_ = layout.fvWeight;
    tableSize_ = layout.tableSize;
    rFv_ = layout.rFv;
    rvPositions(samples, rvNodes, layout, rvPartial_);

    twoState_ = familyIsTwoState(samples, rvNodes, fv_.data(), ns);
    if (twoState_) {
        // strata: the RV configurations j = sum_k x_k 2^k present, ascending
        std::vector<long> j;
        rvConfigurations(samples, rvNodes, j);
        std::vector<long> present = j;
        std::sort(present.begin(), present.end());
        present.erase(std::unique(present.begin(), present.end()), present.end());
        nStrata_ = static_cast<long>(present.size());
        stratumOf_.resize(static_cast<size_t>(S_));
        for (long i = 0; i < S_; ++i)
            stratumOf_[static_cast<size_t>(i)] =
                std::lower_bound(present.begin(), present.end(), j[static_cast<size_t>(i)]) - present.begin();
        terms_ = TwoStateTermTable(gamma_, S_, S_);
        if (columns && columns->cases() == S_) {
            columns_ = columns;
        } else {
            own_.build(samples, V);
            columns_ = &own_;
        }
    }

    // The candidates that may qualify at all: active in more than a fifth
    // of the subjects (the activity does not depend on the fv). Each chunk
    // of the list keeps its own ones, joined in list order.
    struct Kept {
        std::vector<Candidate> candidates;
        std::vector<char> bytes;
    };
    std::vector<Kept> kept(static_cast<size_t>(thread_count()));
    const int chunks = parallel_for(
        nCandidates_,
        [&](long first, long last, int chunk) {
            Kept& mine = kept[static_cast<size_t>(chunk)];
            std::vector<char> column(static_cast<size_t>(S_));
            for (long p = first; p < last; ++p) {
                const long node = V[static_cast<size_t>(p)];
                if (node < 0 || node >= nNodes) continue;
                Candidate c{p, 0, -1, -1};
                const long k = twoState_ ? columns_->indexOf(node) : -1;
                if (k >= 0 && columns_->twoState(k)) {
                    c.bitColumn = k;
                    c.norm = static_cast<int>(countOnes(columns_->column(k), words_));
                } else {
                    samples.getOneNode(column.data(), node);
                    c.norm = vector_norm(column.data(), static_cast<int>(S_));
                }
                if (!(c.norm > guards_.minActivity)) continue;
                if (c.bitColumn < 0) {
                    c.byteOffset = static_cast<long>(mine.bytes.size());
                    mine.bytes.insert(mine.bytes.end(), column.begin(), column.end());
                }
                mine.candidates.push_back(c);
            }
        },
        kMinCandidatesPerChunk);
    std::vector<long> candidateAt(static_cast<size_t>(chunks) + 1, 0), byteAt(static_cast<size_t>(chunks) + 1, 0);
    for (int t = 0; t < chunks; ++t) {
        candidateAt[static_cast<size_t>(t) + 1] = candidateAt[static_cast<size_t>(t)] +
                                                  static_cast<long>(kept[static_cast<size_t>(t)].candidates.size());
        byteAt[static_cast<size_t>(t) + 1] =
            byteAt[static_cast<size_t>(t)] + static_cast<long>(kept[static_cast<size_t>(t)].bytes.size());
    }
    resize_on_threads(candidates_, static_cast<size_t>(candidateAt.back()));
    resize_on_threads(bytes_, static_cast<size_t>(byteAt.back()));
    parallel_for(chunks, [&](long first, long last, int) {
        for (long t = first; t < last; ++t) {
            Kept& mine = kept[static_cast<size_t>(t)];
            const long shift = byteAt[static_cast<size_t>(t)];
            Candidate* out = candidates_.data() + candidateAt[static_cast<size_t>(t)];
            for (const Candidate& c : mine.candidates) {
                *out = c;
                if (c.bitColumn < 0) out->byteOffset += shift;
                ++out;
            }
            std::copy(mine.bytes.begin(), mine.bytes.end(), bytes_.begin() + shift);
            mine = Kept();
        }
    });

    if (twoState_ && nStrata_ == 1 && terms_.tabled()) {
        Arrangement a;
        arrange(fv_.data(), a);
        const long stride = S_ + 1;
        assign_on_threads(oneStratum_, static_cast<size_t>(stride * stride), 0.0);
        // one row per norm, the rows on the threads
        const long firstNorm = std::max<long>(guards_.minActivity + 1, 0);
        parallel_for(
            S_ + 1 - std::min(firstNorm, S_ + 1),
            [&](long first, long last, int) {
                for (long norm = firstNorm + first; norm < firstNorm + last; ++norm)
                    for (long ones1 = 0; ones1 <= std::min(norm, a.size1[0]); ++ones1) {
                        const long ones0 = norm - ones1;
                        if (ones0 > a.size0[0]) continue;
                        // the sums of scoreTwoState for such a column
                        const double score = oneStratumScore(a, ones0, ones1);
                        const long fvDistance = ones0 + (a.size1[0] - ones1);
                        const double gain = score - baseline_;
                        oneStratum_[static_cast<size_t>(norm * stride + ones1)] =
                            gain > 0 && guards_.admitsBest(static_cast<int>(norm), static_cast<int>(fvDistance))
                                ? gain
                                : 0.0;
                    }
            },
            kMinNormRowsPerChunk);
        const auto twoState = [&](long k) { return candidates_[static_cast<size_t>(k)].bitColumn >= 0; };
        const long n = static_cast<long>(candidates_.size());
        keep_on_threads(fastColumn_, n, twoState, [&](long k) { return candidates_[static_cast<size_t>(k)].bitColumn; });
        keep_on_threads(fastNorm_, n, twoState, [&](long k) { return candidates_[static_cast<size_t>(k)].norm; });
    }
}

void RoundGainScan::arrange(const char* fv, Arrangement& a) const {
    a.fv = fv;
    if (twoState_) {
        a.mask0.assign(static_cast<size_t>(nStrata_ * words_), 0);
        a.mask1.assign(static_cast<size_t>(nStrata_ * words_), 0);
        a.size0.assign(static_cast<size_t>(nStrata_), 0);
        a.size1.assign(static_cast<size_t>(nStrata_), 0);
        for (long i = 0; i < S_; ++i) {
            const long g = stratumOf_[static_cast<size_t>(i)];
            const bool one = fv[i] == '1';
            std::vector<std::uint64_t>& mask = one ? a.mask1 : a.mask0;
            mask[static_cast<size_t>(g * words_ + i / 64)] |= 1ULL << (i % 64);
            ++(one ? a.size1 : a.size0)[static_cast<size_t>(g)];
        }
    }
    a.partial.resize(static_cast<size_t>(S_));
    for (long i = 0; i < S_; ++i)
        a.partial[static_cast<size_t>(i)] = rvPartial_[static_cast<size_t>(i)] + static_cast<long>(fv[i] - '0') * fvWeight_;
}

// Two-state candidate: in stratum g (RV configuration j) the fv's family
// table has the cells N(j, c, f) with
//   N(j, 1, f) = ones of the candidate among the stratum's cases of fv f,
//   N(j, 0, f) = those cases' number - N(j, 1, f);
// the score adds the configurations j + c * 2^K in ascending order, all j
// with c = 0, then all j with c = 1:
//   score = sum_j term(N(j,0,0), N(j,0,1)) + sum_j term(N(j,1,0), N(j,1,1)).
// fvDistance = sum_i |f_i - c_i| = sum_j N(j, 1, 0) + N(j, 0, 1).
double RoundGainScan::oneStratumScore(const Arrangement& a, long ones0, long ones1) const {
    const long n[2][2] = {{a.size0[0] - ones0, a.size1[0] - ones1}, {ones0, ones1}};
    return k2_two_state_family(
        1, [&](long, int c, int f) { return n[c][f]; }, [&](long n0, long n1) { return terms_.term(gamma_, n0, n1); });
}

double RoundGainScan::scoreTwoState(const std::uint64_t* bits, int norm, const Arrangement& a,
                                    long& fvDistance) const {
    if (nStrata_ == 1) {
        const long ones1 = countOnesUnder(bits, a.mask1.data(), words_);
        const long ones0 = norm - ones1;
        fvDistance = ones0 + (a.size1[0] - ones1);
        return oneStratumScore(a, ones0, ones1);
    }
    // n[2g + f] = N(g, 1, f)
    long ones[2 * 64];
    std::vector<long> many;
    long* n = ones;
    if (nStrata_ > 64) {
        many.resize(static_cast<size_t>(2 * nStrata_));
        n = many.data();
    }
    fvDistance = 0;
    for (long g = 0; g < nStrata_; ++g) {
        n[2 * g] = countOnesUnder(bits, a.mask0.data() + g * words_, words_);
        n[2 * g + 1] = countOnesUnder(bits, a.mask1.data() + g * words_, words_);
        fvDistance += n[2 * g] + (a.size1[static_cast<size_t>(g)] - n[2 * g + 1]);
    }
    const long* size[2] = {a.size0.data(), a.size1.data()};
    return k2_two_state_family(
        nStrata_,
        [&](long g, int c, int f) { return c == 1 ? n[2 * g + f] : size[f][g] - n[2 * g + f]; },
        [&](long n0, long n1) { return terms_.term(gamma_, n0, n1); });
}

// Any states: the fv's family counted case by case (a position outside
// the table skipped) and scored over all its configurations,
//   score = sum_j [ lnG(r) - lnG(N_j + r) + sum_k lnG(N_jk + 1) - lnG(1) ].
double RoundGainScan::scoreGeneral(const char* column, const Arrangement& a, std::vector<long>& counts,
                                   long& fvDistance) const {
    countFamily(a.partial.data(), column, S_, slotWeight_, tableSize_, counts);
    fvDistance = 0;
    for (long i = 0; i < S_; ++i) fvDistance += std::abs(a.fv[i] - column[i]);
    const long q = rFv_ > 0 ? tableSize_ / rFv_ : 0;
    return q > 0 ? k2_score_of_counts(gamma_, counts.data(), rFv_, q) : 0.0;
}

double RoundGainScan::value(const Candidate& c, const Arrangement& a, std::vector<long>& scratch) const {
    // One stratum: a two-state candidate's value is the tabled one (the
    // same sums, made once per norm and count).
    if (!oneStratum_.empty() && c.bitColumn >= 0) {
        const long ones1 = countOnesUnder(columns_->column(c.bitColumn), a.mask1.data(), words_);
        return oneStratum_[static_cast<size_t>(c.norm * (S_ + 1) + ones1)];
    }
    long fvDistance = 0;
    const double score = c.bitColumn >= 0
                             ? scoreTwoState(columns_->column(c.bitColumn), c.norm, a, fvDistance)
                             : scoreGeneral(bytes_.data() + c.byteOffset, a, scratch, fvDistance);
    const double gain = score - baseline_;
    if (!(gain > 0)) return 0.0;
    return guards_.admitsBest(c.norm, static_cast<int>(fvDistance)) ? gain : 0.0;
}

void RoundGainScan::values(const char* fv, std::vector<double>& out) const {
    assign_on_threads(out, static_cast<size_t>(nCandidates_), 0.0);
    if (candidates_.empty()) return;
    Arrangement a;
    arrange(fv, a);
    parallel_for(
        static_cast<long>(candidates_.size()),
        [&](long first, long last, int) {
            std::vector<long> scratch;
            for (long k = first; k < last; ++k) {
                const Candidate& c = candidates_[static_cast<size_t>(k)];
                out[static_cast<size_t>(c.position)] = value(c, a, scratch);
            }
        },
        kMinCandidatesPerChunk);
}

double RoundGainScan::maxGain(const char* fv) const {
    if (candidates_.empty()) return 0.0;
    Arrangement a;
    arrange(fv, a);
    std::vector<long> scratch;
    double best = 0.0;
    const bool tabled = !oneStratum_.empty();
    if (tabled)
        best = bestOneStratum(*columns_, fastColumn_.data(), fastNorm_.data(), static_cast<long>(fastColumn_.size()),
                              a.mask1.data(), words_, oneStratum_.data(), S_ + 1);
    for (const Candidate& c : candidates_) {
        if (tabled && c.bitColumn >= 0) continue;
        const double v = value(c, a, scratch);
        if (v > best) best = v;
    }
    return best;
}
