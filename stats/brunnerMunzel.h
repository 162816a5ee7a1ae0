// The Brunner-Munzel test of two groups of scores: rank-based, for unequal
// variances and ties, with a t approximation. With R the midranks in the
// pooled sample, R^(g) the midranks within group g, and the placements
// P_k = R_k - R^(g)_k (for an observation of group 1, the number of
// group-2 observations below it, ties counting one half):
//
//     S_g^2 = sum over group g of (P_k - mean_g P)^2 / (n_g - 1),
//     W  = n_1 n_2 (mean_2 R - mean_1 R) / ((n_1 + n_2) sqrt(n_1 S_1^2 + n_2 S_2^2)),
//     df = (n_1 S_1^2 + n_2 S_2^2)^2 / ((n_1 S_1^2)^2/(n_1 - 1) + (n_2 S_2^2)^2/(n_2 - 1)).
//
// W is positive when group 2 ranks higher. When n_1 S_1^2 + n_2 S_2^2 = 0
// (the groups separate completely, or every score is equal) W is
// +infinity, -infinity or 0 after the sign of the difference of the mean
// ranks, and df is 0.
#ifndef STATS_BRUNNER_MUNZEL_H
#define STATS_BRUNNER_MUNZEL_H

#include <cstdint>
#include <vector>

struct BrunnerMunzelW {
    double w = 0.0;
    double df = 0.0;
};

// Both groups need at least two scores.
BrunnerMunzelW brunner_munzel(const std::vector<double>& group1, const std::vector<double>& group2);

// The pooled scores of a permutation scan as tie groups: the distinct
// score values ascending, below[g] the number of scores less than value g
// and equal[g] the number equal to it.
struct TieGroups {
    std::vector<long> below;
    std::vector<long> equal;
    long n = 0;
};
// The tie groups of `scores` and each score's group.
void tie_groups(const std::vector<double>& scores, TieGroups& groups, std::vector<std::int32_t>& groupOf);

// W of the split of the pooled scores into a small group A (the tie
// groups of its m >= 2 members, sorted ascending, in `sortedA`) and the
// rest B (n - m >= 2 members). `aIsGroup2`: A plays group 2 (then W is
// positive when A ranks higher), else group 1. Exact in double arithmetic
// up to n of about 10^5 (placements are multiples of 1/2).
double brunner_munzel_split(const TieGroups& groups, const std::int32_t* sortedA, long m, bool aIsGroup2);

#endif
