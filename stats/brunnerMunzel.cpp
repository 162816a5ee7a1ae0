/*
 * Computes the Brunner-Munzel W by two routes that end in the same formula. One takes two raw
 * score vectors, ranks them pooled and within each group, and also gives df. The other serves
 * repeated splits of one pooled sample: tie_groups runs once, and each split then walks the small
 * group's sorted group indices, deriving the large group's sums without visiting its members.
 */
#include "brunnerMunzel.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "signedInfinity.h"

namespace {

// Midranks (1-based, ties sharing their mean rank) of `x`.
std::vector<double> midranks(const std::vector<double>& x) {
    TieGroups groups;
    std::vector<std::int32_t> groupOf;
    tie_groups(x, groups, groupOf);
    std::vector<double> r(x.size());
    for (size_t k = 0; k < x.size(); ++k) {
        const size_t g = static_cast<size_t>(groupOf[k]);
        // With 2 scores below and 3 equal, the tied ranks are 3, 4 and 5, and 2 + (3 + 1) / 2
        // gives their mean, 4.
        r[k] = static_cast<double>(groups.below[g]) + (static_cast<double>(groups.equal[g]) + 1.0) / 2.0;
    }
    return r;
}

double wOf(double n1, double n2, double meanR1, double meanR2, double s1, double s2) {
    const double spread = n1 * s1 + n2 * s2;
    const double difference = meanR2 - meanR1;
    // Zero spread would divide by zero below. Groups {1, 2} and {3, 4} have constant placements
    // and mean ranks 1.5 and 3.5, so W is +infinity.
    if (spread == 0.0) return signed_infinity(difference);
    return n1 * n2 * difference / ((n1 + n2) * std::sqrt(spread));
}

}  // namespace

BrunnerMunzelW brunner_munzel(const std::vector<double>& group1, const std::vector<double>& group2) {
    std::vector<double> pooled(group1);
    pooled.insert(pooled.end(), group2.begin(), group2.end());
    const std::vector<double> r = midranks(pooled), r1 = midranks(group1), r2 = midranks(group2);
    const size_t n1 = group1.size(), n2 = group2.size();
    // Group 1 starts at 0 in the pooled vector and group 2 at n1, so offset + k and k address the
    // same score. The mean pooled rank is handed back through meanR; the n - 1 divisor needs two
    // scores.
    auto placementVariance = [&](size_t offset, const std::vector<double>& inner, double& meanR) {
        const size_t n = inner.size();
        std::vector<double> p(n);
        meanR = 0.0;
        for (size_t k = 0; k < n; ++k) {
            p[k] = r[offset + k] - inner[k];
            meanR += r[offset + k];
        }
        meanR /= static_cast<double>(n);
        const double meanP = std::accumulate(p.begin(), p.end(), 0.0) / static_cast<double>(n);
        double q = 0.0;
        for (double v : p) q += (v - meanP) * (v - meanP);
        return q / static_cast<double>(n - 1);
    };
    double meanR1, meanR2;
    const double s1 = placementVariance(0, r1, meanR1);
    const double s2 = placementVariance(n1, r2, meanR2);
    const double m = static_cast<double>(n1), n = static_cast<double>(n2);
    BrunnerMunzelW out;
    out.w = wOf(m, n, meanR1, meanR2, s1, s2);
    const double spread = m * s1 + n * s2;
    if (spread > 0.0)
        out.df = spread * spread / ((m * s1) * (m * s1) / (m - 1.0) + (n * s2) * (n * s2) / (n - 1.0));
    return out;
}

void tie_groups(const std::vector<double>& scores, TieGroups& groups, std::vector<std::int32_t>& groupOf) {
    const size_t n = scores.size();
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    // Sorting indices instead of scores lets each group number be written back to its score's
    // original position. Scores {5, 3, 5} give below {0, 1}, equal {1, 2} and groupOf {1, 0, 1}.
    std::stable_sort(order.begin(), order.end(), [&scores](size_t i, size_t j) { return scores[i] < scores[j]; });
    groups = TieGroups{};
    groups.n = static_cast<long>(n);
    groupOf.assign(n, 0);
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j + 1 < n && scores[order[j + 1]] == scores[order[i]]) ++j;
        const std::int32_t g = static_cast<std::int32_t>(groups.below.size());
        groups.below.push_back(static_cast<long>(i));
        groups.equal.push_back(static_cast<long>(j - i + 1));
        for (size_t k = i; k <= j; ++k) groupOf[order[k]] = g;
        i = j + 1;
    }
}

double brunner_munzel_split(const TieGroups& groups, const std::int32_t* sortedA, long m, bool aIsGroup2) {
    const long n = groups.n, nB = n - m;
    double sumRA = 0.0, sumPA = 0.0, squaresPA = 0.0, squaresQB = 0.0;
    long before = 0;  // members of A below the current value
    // Each pass handles one distinct value of A, with c members of A sharing it. For pooled scores
    // 1, 2, 2, 3 and A = {2, 3}, the placements are 2.5 - 1 = 1.5 and 4 - 2 = 2.
    for (long k = 0; k < m;) {
        const std::int32_t g = sortedA[k];
        long j = k;
        while (j + 1 < m && sortedA[j + 1] == g) ++j;
        const long c = j - k + 1;
        const long below = groups.below[static_cast<size_t>(g)], equal = groups.equal[static_cast<size_t>(g)];
        const double pooledRank = static_cast<double>(below) + (static_cast<double>(equal) + 1.0) / 2.0;
        const double innerRank = static_cast<double>(before) + (static_cast<double>(c) + 1.0) / 2.0;
        const double placement = pooledRank - innerRank;
        sumRA += static_cast<double>(c) * pooledRank;
        sumPA += static_cast<double>(c) * placement;
        squaresPA += static_cast<double>(c) * placement * placement;
        // B members tied with this value, then those up to A's next value.
        const double tied = static_cast<double>(before) + static_cast<double>(c) / 2.0;
        // A tied B member has all earlier A members below it and counts half of the c tied ones.
        squaresQB += static_cast<double>(equal - c) * tied * tied;
        const long nextBelow = j + 1 < m ? groups.below[static_cast<size_t>(sortedA[j + 1])] : n;
        const double above = static_cast<double>(before + c);
        // B members strictly between this value and A's next have before + c members of A below
        // them. Those under A's first value have placement 0 and add nothing.
        squaresQB += static_cast<double>(nextBelow - below - equal) * above * above;
        before += c;
        k = j + 1;
    }
    const double dm = static_cast<double>(m), dB = static_cast<double>(nB), dn = static_cast<double>(n);
    // Every pair of an A and a B member adds exactly 1 to the two placement sums together, ties
    // giving half to each side. In the example above, 2 * 2 - 3.5 = 0.5.
    const double sumQB = dm * dB - sumPA;
    // The centred sum of squares can round to just below zero, which would break the square root
    // in wOf.
    const double sA = std::max(0.0, (squaresPA - sumPA * sumPA / dm) / (dm - 1.0));
    const double sB = std::max(0.0, (squaresQB - sumQB * sumQB / dB) / (dB - 1.0));
    const double meanRA = sumRA / dm, meanRB = (dn * (dn + 1.0) / 2.0 - sumRA) / dB;
    if (aIsGroup2) return wOf(dB, dm, meanRB, meanRA, sB, sA);
    return wOf(dm, dB, meanRA, meanRB, sA, sB);
}
