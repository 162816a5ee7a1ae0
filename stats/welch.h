// Welch's unequal-variance t test of two groups of scores (lesioned and
// spared subjects):
//
//     t  = (mean_1 - mean_2) / sqrt(v_1 / n_1 + v_2 / n_2),
//     df = (v_1/n_1 + v_2/n_2)^2 / ((v_1/n_1)^2/(n_1 - 1) + (v_2/n_2)^2/(n_2 - 1)),
//
// v_g the sample variance (denominator n_g - 1) of group g. When both
// variances are 0 the statistic is +infinity, -infinity or 0 after the sign
// of the difference of the means; df is then 0.
#ifndef STATS_WELCH_H
#define STATS_WELCH_H

#include <vector>

struct WelchT {
    double t = 0.0;
    double df = 0.0;
};

// Both groups need at least two scores.
WelchT welch_t(const std::vector<double>& group1, const std::vector<double>& group2);

// The statistic from the groups' sizes, sums and sums of squares (scores
// best centred first; a negative rounding residue of a variance counts as
// 0). This is the form the permutation scan uses.
double welch_t_from_sums(double n1, double sum1, double squares1, double n2, double sum2, double squares2);

#endif
