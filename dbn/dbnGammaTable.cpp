/*
 * Tabulates log-gamma values and, from them, the two-state score terms, so that scoring loops add
 * looked-up numbers instead of evaluating logarithms. The GammaTable must be complete before a
 * TwoStateTermTable is built from it, because the threads read it at the same time while each
 * chunk fills its own rows.
 */
#include "dbnGammaTable.h"

#include <algorithm>

#include "dbnExtra.h"
#include "dbnThreads.h"

namespace {
// Rows per chunk at the least when a term table is filled on the threads.
constexpr long kMinTermRowsPerChunk = 16;
}  // namespace

GammaTable::GammaTable(long maxArg) {
    if (maxArg < 1) maxArg = 1;
    values_.resize(static_cast<size_t>(maxArg) + 1, 0.0);
    for (long m = 1; m <= maxArg; ++m) values_[static_cast<size_t>(m)] = gammaln(static_cast<double>(m));
}

double GammaTable::computed(long m) { return gammaln(static_cast<double>(m)); }

// score = sum_j term_j over the q parent configurations, in order
double k2_score_of_counts(const GammaTable& g, const long* counts, long r, long q) {
    double score = 0;
    // Starting at j with stride q collects one configuration's child states: q = 4, j = 1 reads
    // entries 1, 5, 9.
    for (long j = 0; j < q; ++j) score = score + k2_configuration_term(g, counts + j, r, q);
    return score;
}

long gammaTableSize(long cases, const std::vector<int>& ns) {
    long r = 2;
    for (int s : ns) r = std::max<long>(r, s);
    return cases + std::min<long>(r, 4096) + 2;
}

TwoStateTermTable::TwoStateTermTable(const GammaTable& g, long most0, long most1) {
    // Dividing the limit keeps the size test from overflowing a product; returning here leaves
    // values_ empty, so tabled() is false.
    if (most0 < 0 || most1 < 0 || most0 + 1 > kMostTwoStateTerms / (most1 + 1)) return;
    stride_ = most1 + 1;
    resize_on_threads(values_, static_cast<size_t>((most0 + 1) * stride_));
    parallel_for(
        most0 + 1,
        [&](long first, long last, int) {
            for (long n0 = first; n0 < last; ++n0)
                for (long n1 = 0; n1 <= most1; ++n1)
                    values_[static_cast<size_t>(n0 * stride_ + n1)] = k2_two_state_term(g, n0, n1);
        },
        kMinTermRowsPerChunk);
}
