/*
 * Computes the statistic of two groups by two routes, from raw scores with the degrees of freedom,
 * or from sums alone. Both add variance over size for the two groups and divide the difference of
 * the means by the root. When that sum is zero, signed_infinity settles the result instead.
 */
#include "welch.h"

#include <algorithm>
#include <cmath>

#include "signedInfinity.h"

WelchT welch_t(const std::vector<double>& group1, const std::vector<double>& group2) {
    auto meanVar = [](const std::vector<double>& g, double& mean, double& var) {
        double s = 0.0;
        for (double x : g) s += x;
        mean = s / static_cast<double>(g.size());
        double q = 0.0;
        for (double x : g) q += (x - mean) * (x - mean);
        var = q / static_cast<double>(g.size() - 1);
    };
    double m1, v1, m2, v2;
    meanVar(group1, m1, v1);
    meanVar(group2, m2, v2);
    const double n1 = static_cast<double>(group1.size()), n2 = static_cast<double>(group2.size());
    const double e1 = v1 / n1, e2 = v2 / n2;
    WelchT r;
    if (e1 + e2 == 0.0) {
        r.t = signed_infinity(m1 - m2);
        return r;
    }
    r.t = (m1 - m2) / std::sqrt(e1 + e2);
    r.df = (e1 + e2) * (e1 + e2) / (e1 * e1 / (n1 - 1.0) + e2 * e2 / (n2 - 1.0));
    return r;
}

double welch_t_from_sums(double n1, double sum1, double squares1, double n2, double sum2, double squares2) {
    const double m1 = sum1 / n1, m2 = sum2 / n2;
    // Scores 1, 2, 3 have sum 6 and squares 14, so 14 - 6 * 2 = 2 and the variance is 1.
    const double v1 = std::max(0.0, (squares1 - sum1 * m1) / (n1 - 1.0));
    const double v2 = std::max(0.0, (squares2 - sum2 * m2) / (n2 - 1.0));
    const double e = v1 / n1 + v2 / n2;
    if (e == 0.0) return signed_infinity(m1 - m2);
    return (m1 - m2) / std::sqrt(e);
}
