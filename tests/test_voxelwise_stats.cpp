// The tests of the voxelwise baseline against values computed elsewhere:
// the normal quantile against scipy.stats.norm.ppf, Liebermeister's p
// against exact rational sums of the hypergeometric terms (Python's
// fractions and math.comb; scipy.stats.fisher_exact on the raised tables
// agrees), Welch's t and df against scipy.stats.ttest_ind(equal_var=False)
// and the textbook df, the Brunner-Munzel W and df against
// scipy.stats.brunnermunzel and its df; then the permutation generator and
// the FWE p and threshold on hand-counted maxima.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "brunnerMunzel.h"
#include "liebermeister.h"
#include "maxStatPermutation.h"
#include "normalQuantile.h"
#include "welch.h"

namespace {

void expectClose(double expected, double actual, double rel, const char* what) {
    if (std::isinf(expected)) {
        EXPECT_EQ(expected, actual) << what;
        return;
    }
    EXPECT_NEAR(expected, actual, rel * std::max(1.0, std::fabs(expected))) << what;
}

TEST(NormalQuantile, MatchesScipyFromTheFarTailToTheCentre) {
    const struct { double p, z; } cases[] = {
        {1e-300, -37.047096299361201}, {1e-50, -14.933337534788487},  {1e-20, -9.2623400897984087},
        {1e-08, -5.6120012441747891},  {0.001, -3.0902323061678132},  {0.02425, -1.9729610513118849},
        {0.3, -0.52440051270804089},   {0.5, 0.0},                     {0.7, 0.52440051270804067},
        {0.975, 1.959963984540054},    {0.999999, 4.7534243088170873},
    };
    for (const auto& c : cases) expectClose(c.z, normal_quantile(c.p), 1e-13, "normal quantile");
    EXPECT_EQ(-INFINITY, normal_quantile(0.0));
    EXPECT_EQ(INFINITY, normal_quantile(1.0));
    EXPECT_NEAR(37.047096299361201, upper_tail_z(1e-300), 1e-12);
}

// (a, b, c, d): lesioned with fv 1, lesioned with fv 0, spared with fv 1,
// spared with fv 0; then p_greater, p_less and z = Phi^-1(1 - p_greater).
struct TableCase {
    long a, b, c, d;
    double greater, less, z;
};
const TableCase kTables[] = {
    {3, 1, 2, 6, 0.062937062937062943, 0.93706293706293708, 1.5305763685043432},
    {5, 0, 1, 10, 0.00037707390648567121, 0.99962292609351433, 3.3690973743359063},
    {0, 4, 6, 2, 0.98951048951048948, 0.01048951048951049, -2.3083618146666427},
    {2, 2, 2, 2, 0.5, 0.5, 0.0},
    {7, 3, 1, 9, 0.0037593984962406013, 0.99624060150375937, 2.6729477075868213},
    {1, 0, 0, 1, 0.16666666666666666, 0.83333333333333337, 0.96742156610170105},
    {0, 0, 3, 5, 0.40000000000000002, 0.59999999999999998, 0.25334710313579972},
    {40, 0, 0, 60, 1.7660720158810394e-29, 1.0, 11.212709023264217},
    {12, 30, 3, 155, 1.2552152067042524e-07, 0.99999987447847938, 5.1569214582953959},
};

TEST(Liebermeister, BothTailsAndZMatchExactSums) {
    for (const TableCase& t : kTables) {
        const LiebermeisterP p = liebermeister(t.a, t.b, t.c, t.d);
        expectClose(t.greater, p.greater, 1e-12, "p greater");
        expectClose(t.less, p.less, 1e-12, "p less");
        // Tiny p-values keep their relative digits.
        if (t.greater < 1e-6) {
            EXPECT_NEAR(1.0, p.greater / t.greater, 1e-10);
        }
        expectClose(t.z, liebermeister_z(t.a, t.b, t.c, t.d), 1e-11, "z");
    }
}

TEST(Liebermeister, TableOfFixedMarginsGivesTheTablesZ) {
    // Every reference table as a cell of the table of its margins.
    for (const TableCase& t : kTables) {
        const long N = t.a + t.b + t.c + t.d, K = t.a + t.c, m = t.a + t.b;
        const LiebermeisterTable table(N, K, {m, 0, N});
        expectClose(t.z, table.z(m, t.a), 1e-11, "table z");
    }
}

struct TwoGroups {
    std::vector<double> x, y;
    double welchT, welchDf, bmW, bmDf;  // bmDf 0: undefined (complete separation)
};
const TwoGroups kGroups[] = {
    {{3.1, 4.5, 2.2, 5.0, 3.3}, {6.0, 5.5, 7.2, 6.1, 8.0, 5.9, 6.6},
     -4.7465634296374555, 7.2440872164615682, INFINITY, 0.0},
    {{3.1, 4.5, 2.2, 6.3, 3.3}, {6.0, 5.5, 7.2, 4.1, 8.0, 5.9, 6.6},
     -2.7081299313108596, 7.4009896214075548, 2.8676966733820222, 6.127298444130127},
    {{1, 2, 2, 3, 3, 3}, {2, 3, 4, 4, 5}, -2.0792674896254142, 7.1104595576518559, 2.2454174314235611,
     5.3809610778380259},
    {{10.0, 11.0}, {0.5, 0.7, 0.2, 0.9, 1.4, 0.3, 0.8, 0.1}, 18.923197427143496, 1.1911390677676146,
     -INFINITY, 0.0},
    {{0, 0, 1, 1, 1, 0, 1}, {1, 1, 1, 0, 1, 1, 1, 1, 0}, -0.8259172193867349, 11.596168974836205,
     0.82591721938673446, 11.596168974836205},
};

TEST(Welch, TAndDfMatchScipy) {
    for (const TwoGroups& g : kGroups) {
        const WelchT r = welch_t(g.x, g.y);
        expectClose(g.welchT, r.t, 1e-12, "t");
        expectClose(g.welchDf, r.df, 1e-12, "df");
        // The sums form, on centred scores, as the permutation scan uses it.
        double mean = 0.0;
        for (double v : g.x) mean += v;
        for (double v : g.y) mean += v;
        mean /= static_cast<double>(g.x.size() + g.y.size());
        double s1 = 0, q1 = 0, s2 = 0, q2 = 0;
        for (double v : g.x) { s1 += v - mean; q1 += (v - mean) * (v - mean); }
        for (double v : g.y) { s2 += v - mean; q2 += (v - mean) * (v - mean); }
        expectClose(g.welchT,
                    welch_t_from_sums(static_cast<double>(g.x.size()), s1, q1, static_cast<double>(g.y.size()), s2, q2),
                    1e-10, "t from sums");
    }
    EXPECT_EQ(INFINITY, welch_t({2, 2, 2}, {1, 1}).t);
    EXPECT_EQ(0.0, welch_t({1, 1, 1}, {1, 1}).t);
}

TEST(BrunnerMunzel, WAndDfMatchScipyIncludingTiesAndSeparation) {
    for (const TwoGroups& g : kGroups) {
        const BrunnerMunzelW r = brunner_munzel(g.x, g.y);
        expectClose(g.bmW, r.w, 1e-12, "W");
        expectClose(g.bmDf, r.df, 1e-12, "df");
    }
}

TEST(BrunnerMunzel, SplitOfTieGroupsGivesTheSameWForEitherSmallGroup) {
    for (const TwoGroups& g : kGroups) {
        std::vector<double> pooled(g.x);
        pooled.insert(pooled.end(), g.y.begin(), g.y.end());
        TieGroups ties;
        std::vector<std::int32_t> groupOf;
        tie_groups(pooled, ties, groupOf);
        const size_t nx = g.x.size();
        std::vector<std::int32_t> xs(groupOf.begin(), groupOf.begin() + static_cast<long>(nx));
        std::vector<std::int32_t> ys(groupOf.begin() + static_cast<long>(nx), groupOf.end());
        std::sort(xs.begin(), xs.end());
        std::sort(ys.begin(), ys.end());
        expectClose(g.bmW, brunner_munzel_split(ties, ys.data(), static_cast<long>(ys.size()), true), 1e-12,
                    "W with y as the small group");
        expectClose(g.bmW, brunner_munzel_split(ties, xs.data(), static_cast<long>(xs.size()), false), 1e-12,
                    "W with x as the small group");
    }
}

TEST(MaxStatPermutation, PermutationsDependOnSeedAndIndexOnly) {
    std::vector<std::int32_t> a, b, c;
    permutation_order(7, 3, 50, a);
    permutation_order(7, 3, 50, b);
    EXPECT_EQ(a, b);
    std::vector<std::int32_t> sorted(a);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 50; ++i) EXPECT_EQ(i, sorted[static_cast<size_t>(i)]);
    std::set<std::vector<std::int32_t>> distinct;
    for (long k = 0; k < 20; ++k) {
        permutation_order(7, k, 50, c);
        distinct.insert(c);
    }
    permutation_order(8, 3, 50, c);
    distinct.insert(c);
    EXPECT_EQ(21u, distinct.size());
    // Every subject lands everywhere about equally often (1000 draws of 5).
    std::vector<int> counts(25, 0);
    for (long k = 0; k < 1000; ++k) {
        permutation_order(1, k, 5, c);
        for (int i = 0; i < 5; ++i) counts[static_cast<size_t>(i * 5 + c[static_cast<size_t>(i)])]++;
    }
    for (int n : counts) EXPECT_NEAR(200, n, 60);
}

TEST(MaxStatPermutation, FwePAndThresholdCountTheMaximaReached) {
    // 19 maxima: 1 .. 19.
    std::vector<double> maxima;
    for (int i = 1; i <= 19; ++i) maxima.push_back(i);
    EXPECT_DOUBLE_EQ(1.0 / 20.0, fwe_p(19.5, maxima));
    EXPECT_DOUBLE_EQ(2.0 / 20.0, fwe_p(19.0, maxima));  // a tie counts
    EXPECT_DOUBLE_EQ(20.0 / 20.0, fwe_p(-5.0, maxima));
    double threshold = 0.0;
    // alpha 0.05: J = floor(0.05 * 20) - 1 = 0, significant above the largest.
    ASSERT_TRUE(fwe_threshold(maxima, 0.05, threshold));
    EXPECT_EQ(19.0, threshold);
    // alpha 0.1: J = 1, above the second largest; p(18.5) = 2/20 = 0.1.
    ASSERT_TRUE(fwe_threshold(maxima, 0.1, threshold));
    EXPECT_EQ(18.0, threshold);
    EXPECT_DOUBLE_EQ(0.1, fwe_p(18.5, maxima));
    // 10 permutations cannot reach 0.05: the smallest p is 1/11.
    EXPECT_FALSE(fwe_threshold(std::vector<double>(10, 1.0), 0.05, threshold));
    EXPECT_TRUE(fwe_threshold(maxima, 1.0, threshold));
    EXPECT_EQ(-INFINITY, threshold);
}

}  // namespace
