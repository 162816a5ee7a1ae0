// Liebermeister's test of a 2x2 table, the lesion-symptom mapping test of a
// two-state function variable (fv):
//
//                 fv 1 (deficit)   fv 0
//     lesioned          a            b
//     spared            c            d
//
// Liebermeister's p of "lesion goes with deficit" is Fisher's one-sided
// exact p of the table with the two concordant cells each raised by one,
// (a + 1, b, c, d + 1):
//
//     p_greater = P(X >= a + 1),  X ~ Hypergeometric(N + 2 cases,
//                 K = a + c + 1 with fv 1, draws n = a + b + 1 lesioned),
//     P(X = x) = C(K, x) C(N + 2 - K, n - x) / C(N + 2, n),   N = a+b+c+d.
//
// It equals the posterior probability that the deficit rate of lesioned
// subjects is not higher than that of spared ones, P(theta_l <= theta_s),
// under uniform priors on both rates. The test of the other direction
// raises b and c instead; on the same X it is p_less = P(X <= a), so that
// p_greater + p_less = 1. The z statistic is z = Phi^-1(1 - p_greater)
// (= -Phi^-1(p_less)), positive when lesions go with deficit; a two-sided
// p is 2 min(p_greater, p_less), whose z is |z|.
#ifndef STATS_LIEBERMEISTER_H
#define STATS_LIEBERMEISTER_H

#include <cstddef>
#include <vector>

struct LiebermeisterP {
    double greater = 1.0;  // p of "lesion goes with fv 1"
    double less = 1.0;     // p of "lesion goes with fv 0"
};

// The two one-sided p-values of the table (all cells >= 0), each tail
// summed term by term from its far end in log space, so that tiny p-values
// keep their digits.
LiebermeisterP liebermeister(long a, long b, long c, long d);

// z of the table: Phi^-1(1 - p_greater), from the smaller of the two tails.
double liebermeister_z(long a, long b, long c, long d);

// z of every table with fixed margins: N cases, K of them with fv 1, for
// the lesion counts asked for. Under permutations of the fv the margins
// stay, so a voxel's z depends only on its lesion count m and the count a
// of its lesioned cases with fv 1: z(m, a) = liebermeister_z(a, m - a,
// K - a, N - m - K + a).
class LiebermeisterTable {
public:
    // Rows for every m in lesionCounts (values 0 .. N).
    LiebermeisterTable(long N, long K, const std::vector<long>& lesionCounts);
    // a must lie in [max(0, m - (N - K)), min(m, K)] and m be one of the
    // rows built.
    double z(long m, long a) const { return rows_[static_cast<std::size_t>(m)][static_cast<std::size_t>(a)]; }

private:
    std::vector<std::vector<double>> rows_;  // per m: z per a (unused a: 0)
};

#endif
