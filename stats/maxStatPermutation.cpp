/*
 * Shuffles subjects reproducibly for each permutation, and turns the sorted maxima into corrected
 * p-values or a critical value that agrees with them.
 */
#include "maxStatPermutation.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "seededDraws.h"

void permutation_order(std::uint64_t seed, long k, long n, std::vector<std::int32_t>& order) {
    order.resize(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), std::int32_t{0});
    const std::uint64_t uk = static_cast<std::uint64_t>(k);
    std::seed_seq seq{low32(seed), high32(seed), std::uint32_t{0x766f78}, low32(uk), high32(uk)};
    std::mt19937_64 gen(seq);
    for (size_t i = order.size(); i-- > 1;) {
        const size_t j = static_cast<size_t>(uniformBelow(gen, i + 1));
        std::swap(order[i], order[j]);
    }
}

double fwe_p(double s, const std::vector<double>& sortedMaxima) {
    // The first maximum not below s starts the count, so maxima equal to s count as reaching it.
    const auto first = std::lower_bound(sortedMaxima.begin(), sortedMaxima.end(), s);
    const double reaching = static_cast<double>(sortedMaxima.end() - first);
    return (1.0 + reaching) / (static_cast<double>(sortedMaxima.size()) + 1.0);
}

bool fwe_threshold(const std::vector<double>& sortedMaxima, double alpha, double& threshold) {
    const long N = static_cast<long>(sortedMaxima.size());
    // With N = 99 and alpha = 0.05, J is 4 and the threshold is the fifth largest maximum. A
    // statistic above it is reached by at most 4 maxima, so p is at most 5/100.
    const long J = static_cast<long>(std::floor(alpha * static_cast<double>(N + 1) + 1e-9)) - 1;
    if (J < 0) {
        threshold = INFINITY;
        return false;
    }
    if (J >= N) {
        threshold = -INFINITY;
        return true;
    }
    // The (J+1)-th largest: index N - 1 - J ascending.
    threshold = sortedMaxima[static_cast<size_t>(N - 1 - J)];
    return true;
}
