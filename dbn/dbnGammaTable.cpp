#include "dbnGammaTable.h"

#include <algorithm>

#include "dbnExtra.h"

GammaTable::GammaTable(long maxArg) {
    if (maxArg < 1) maxArg = 1;
    values_.resize(static_cast<size_t>(maxArg) + 1, 0.0);
    for (long m = 1; m <= maxArg; ++m) values_[static_cast<size_t>(m)] = gammaln(static_cast<double>(m));
}

double GammaTable::computed(long m) { return gammaln(static_cast<double>(m)); }

// score = sum_j term_j over the q parent configurations, in order
double k2_score_of_counts(const GammaTable& g, const long* counts, long r, long q) {
    double score = 0;
    for (long j = 0; j < q; ++j) score = score + k2_configuration_term(g, counts + j, r, q);
    return score;
}

long gammaTableSize(long cases, const std::vector<int>& ns) {
    long r = 2;
    for (int s : ns) r = std::max<long>(r, s);
    return cases + std::min<long>(r, 4096) + 2;
}
