// The voxelwise analysis against the same tests computed here voxel by
// voxel from the study's own counts and groups (liebermeister_z, welch_t
// and brunner_munzel, which test_voxelwise_stats checks against scipy), for
// the statistic, every permutation's maximum and the FWE p; the
// Freedman-Lane covariate against the partial t of a least-squares fit of
// the full model solved here; the same results on 1, 2 and 3 threads; and
// the files and messages of `zelta voxelwise`.
#include <gtest/gtest.h>
#include <nifti1_io.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "brunnerMunzel.h"
#include "dbnSamples.h"
#include "dbnThreads.h"
#include "liebermeister.h"
#include "maxStatPermutation.h"
#include "test_util.h"
#include "voxelwise.h"
#include "welch.h"

namespace {

// n subjects, V voxels with lesion chances from 2 % to 70 %, a score that
// voxel 0 raises where lesioned, the fv (last node) 1 when the score is
// above its median. Returns the scores.
std::vector<double> makeStudy(Samples& s, int n, int V, unsigned seed, bool tiedScores = false) {
    // The study is a pure function of its arguments: one generator feeds both distributions, and
    // each subject takes V uniform draws and then one normal draw. Adding, removing or reordering
    // a draw changes every later subject, and with them the outcomes that the tests expect of
    // seeds 11, 5 and 3.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<std::string> records(static_cast<size_t>(n), std::string(static_cast<size_t>(V + 1), '0'));
    std::vector<double> score(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        for (int v = 0; v < V; ++v) {
            // Voxel 0 has its own chance; the others climb in equal steps, so for V = 40 voxel 1
            // gets 0.02 + 0.68 / 39 = 0.037 and voxel 39 gets 0.70. The v == 0 branch also keeps V
            // = 1 from dividing by zero.
            const double chance = v == 0 ? 0.3 : 0.02 + 0.68 * v / (V - 1);
            if (u(gen) < chance) records[static_cast<size_t>(i)][static_cast<size_t>(v)] = '1';
        }
        score[static_cast<size_t>(i)] = noise(gen) + (records[static_cast<size_t>(i)][0] == '1' ? 1.5 : 0.0);
        // Doubling and rounding makes ties: 0.6 and 0.7 become 1.2 and 1.4, and both round to 1.
        // This comes before the median is taken, so the fv is cut from the tied scores.
        if (tiedScores) score[static_cast<size_t>(i)] = std::round(score[static_cast<size_t>(i)] * 2.0);
    }
    std::vector<double> sorted(score);
    std::sort(sorted.begin(), sorted.end());
    // For an even n this is the upper of the two middle values. With n = 70 and no ties it is
    // sorted[35], so >= marks exactly 35 subjects; ties at the median can only raise that number.
    const double median = sorted[static_cast<size_t>(n / 2)];
    for (int i = 0; i < n; ++i)
        records[static_cast<size_t>(i)][static_cast<size_t>(V)] = score[static_cast<size_t>(i)] >= median ? '1' : '0';
    // Each record holds V voxels and then the fv, so the fv is column V and the matrix has V + 1
    // nodes of two states each.
    zt::fillMatrix(s, records, std::vector<int>(static_cast<size_t>(V + 1), 2));
    return score;
}

// The test at voxel v of the outcome y, from the groups made here.
double statisticHere(const Samples& s, const std::vector<long>& cases, const std::vector<double>& y, long v,
                     VoxelTest test) {
    // Two indices run side by side: cases[i] picks the subject's row in the study, while y is
    // indexed by the position i among the cases. Mixing them up would go unnoticed only where
    // cases is 0, 1, 2 and so on.
    std::vector<double> lesioned, spared;
    for (size_t i = 0; i < cases.size(); ++i)
        (s.data[cases[i] * s.nNodes + v] != '0' ? lesioned : spared).push_back(y[i]);
    if (test == VoxelTest::Liebermeister) {
        // The outcome is 0 or 1 here, so the exact comparison with 1.0 holds, and each group's
        // count of zeros is its size minus its count of ones.
        long a = 0, c = 0;
        for (double x : lesioned) a += x == 1.0;
        for (double x : spared) c += x == 1.0;
        return liebermeister_z(a, static_cast<long>(lesioned.size()) - a, c, static_cast<long>(spared.size()) - c);
    }
    if (test == VoxelTest::Welch) return welch_t(lesioned, spared).t;
    // The groups are passed in the opposite order to Welch's. W is positive when the second group
    // tends to be larger, t when the first is, so this order makes both positive where lesioned
    // subjects score higher, as one choice of tail for both tests requires.
    return brunner_munzel(spared, lesioned).w;
}

// y minus its least-squares fit on [1, v], by the normal equations.
std::vector<double> adjusted(const std::vector<double>& y, const std::vector<double>& v) {
    double n = 0, sv = 0, svv = 0, sy = 0, svy = 0;
    for (size_t i = 0; i < y.size(); ++i) {
        n += 1;
        sv += v[i];
        svv += v[i] * v[i];
        sy += y[i];
        svy += v[i] * y[i];
    }
    // The determinant is zero when v is constant, so v must take at least two values. For v = 1,
    // 2, 3 the sums are n = 3, sv = 6, svv = 14 and the determinant is 42 - 36 = 6.
    const double det = n * svv - sv * sv;
    const double b0 = (svv * sy - sv * svy) / det, b1 = (n * svy - sv * sy) / det;
    std::vector<double> e(y.size());
    for (size_t i = 0; i < y.size(); ++i) e[i] = y[i] - b0 - b1 * v[i];
    return e;
}

// The t of the lesion indicator's coefficient in the least-squares fit of
// y on [1, lesioned at v, volume], from the normal equations solved by
// Gauss-Jordan elimination: t = b_x / sqrt(s^2 [(X'X)^-1]_xx), s^2 the
// residual sum of squares over n - 3.
double partialTHere(const Samples& s, const std::vector<long>& cases, const std::vector<double>& y,
                    const std::vector<double>& volume, long v) {
    const size_t n = cases.size();
    // Elimination turns the left block into the identity; column 3 then holds the three
    // coefficients and columns 4 to 6 hold the inverse of X'X, so one pass gives both the fit and
    // its standard error.
    double a[3][7] = {};  // [X'X | X'y | I]
    for (size_t i = 0; i < n; ++i) {
        const double row[3] = {1.0, s.data[cases[i] * s.nNodes + v] != '0' ? 1.0 : 0.0, volume[i]};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) a[r][c] += row[r] * row[c];
            a[r][3] += row[r] * y[i];
        }
    }
    for (int r = 0; r < 3; ++r) a[r][4 + r] = 1.0;
    for (int c = 0; c < 3; ++c) {
        // The largest remaining entry of the column becomes the pivot, which avoids dividing by a
        // zero or tiny diagonal. Whole rows are swapped, right-hand sides included, so row c still
        // ends up with coefficient c.
        int pivot = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        for (int k = 0; k < 7; ++k) std::swap(a[c][k], a[pivot][k]);
        const double d = a[c][c];
        for (int k = 0; k < 7; ++k) a[c][k] /= d;
        for (int r = 0; r < 3; ++r) {
            if (r == c) continue;
            // The factor is copied first because the loop below overwrites a[r][c] with zero at k
            // = c, before the later columns have used it.
            const double f = a[r][c];
            for (int k = 0; k < 7; ++k) a[r][k] -= f * a[c][k];
        }
    }
    // The elimination destroyed the sums, so the residuals are recomputed from the data with the
    // coefficients in column 3: intercept, lesion, volume.
    double rss = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double x = s.data[cases[i] * s.nNodes + v] != '0' ? 1.0 : 0.0;
        const double r = y[i] - a[0][3] - a[1][3] * x - a[2][3] * volume[i];
        rss += r * r;
    }
    // Row 1, column 5 is the lesion's diagonal entry of the inverse, as the identity block starts
    // at column 4. At least four cases are needed for n - 3 to be positive.
    return a[1][3] / std::sqrt(rss / static_cast<double>(n - 3) * a[1][5]);
}

// One run of the engine test. The covariate may be set only together with the Welch test, since
// voxelwise_analysis refuses it for the others.
struct EngineCase {
    VoxelTest test;
    VoxelTail tail;
    bool covariate;
    bool tiedScores;
};

class VoxelwiseEngine : public ::testing::TestWithParam<EngineCase> {};

// Recomputes everything the engine returns by a slow, direct route and compares stage by stage:
// the tested voxels, the observed statistics, the maximum of each permutation, then p,
// significance and peak. Each stage relies on the one before, as the results are matched by
// position in the tested list.
TEST_P(VoxelwiseEngine, StatisticMaximaAndFwePAsComputedVoxelByVoxel) {
    const EngineCase ec = GetParam();
    const int n = 70, V = 40;  // two bit words, the second one partly used
    Samples s;
    const std::vector<double> score = makeStudy(s, n, V, 11, ec.tiedScores);
    std::vector<long> cases;
    std::vector<double> y;
    // Skips the subject after each i with i % 9 == 4, that is 5, 14, 23 and so on to 68, leaving
    // 62 cases. From position 5 on, a case's position differs from its row, so an engine that
    // confused the two would fail here.
    for (long i = 0; i < n; i += (i % 9 == 4 ? 2 : 1)) {  // leave some subjects out
        cases.push_back(i);
        y.push_back(ec.test == VoxelTest::Liebermeister ? s.data[i * s.nNodes + V] - '0' : score[static_cast<size_t>(i)]);
    }
    VoxelwiseOptions o;
    o.test = ec.test;
    o.tail = ec.tail;
    o.permutations = 150;  // more than one batch of columns
    o.seed = 99;
    o.minSubjects = 4;
    o.lesionVolumeCovariate = ec.covariate;
    VoxelwiseResult r;
    std::string error;
    ASSERT_TRUE(voxelwise_analysis(s, cases, y, o, r, error)) << error;

    const long nc = static_cast<long>(cases.size());
    // Welch and Brunner-Munzel estimate a variance within each group and so need two spared
    // subjects; the Liebermeister table is defined with one.
    const long minSpared = ec.test == VoxelTest::Liebermeister ? 1 : 2;
    std::vector<long> tested;
    for (long v = 0; v < V; ++v) {
        long m = 0;
        for (long c : cases) m += s.data[c * s.nNodes + v] != '0';
        if (m >= 4 && nc - m >= minSpared) tested.push_back(v);
    }
    // Must stop the test on a mismatch: the loops below use the same index t for this list and for
    // the engine's result vectors.
    ASSERT_EQ(tested, r.tested);
    // Guards against a hollow pass in which the minimum count removed most voxels.
    ASSERT_GT(tested.size(), 30u);

    // Covariate: the reduced fit y = fitted + e on [1, volume]; permutation
    // P gives fitted + P e, tested by the partial t in the full model.
    std::vector<double> volume, base(y), fitted(y.size(), 0.0);
    // Without the covariate, base stays y and fitted stays zero, so the permutation loop below
    // serves both cases and simply reorders y.
    if (ec.covariate) {
        for (long c : cases) {
            double k = 0;
            // The volume counts lesions over all V voxels, including those too rarely lesioned to
            // be tested, and leaves out the fv in column V.
            for (long v = 0; v < V; ++v) k += s.data[c * s.nNodes + v] != '0';
            volume.push_back(k);
        }
        base = adjusted(y, volume);
        for (size_t i = 0; i < y.size(); ++i) fitted[i] = y[i] - base[i];
    }
    auto statistic = [&](const std::vector<double>& yp, long v) {
        return ec.covariate ? partialTHere(s, cases, yp, volume, v) : statisticHere(s, cases, yp, v, ec.test);
    };
    for (size_t t = 0; t < tested.size(); ++t)
        EXPECT_NEAR(statistic(y, tested[t]), r.statistic[t], 1e-9) << "voxel " << tested[t];

    std::vector<double> maxima;
    std::vector<std::int32_t> order;
    for (long k = 0; k < o.permutations; ++k) {
        // The engine's maximum k can be matched only if the order is drawn from the same seed, the
        // same index k and the number of cases, not the number of subjects in the study.
        permutation_order(o.seed, k, nc, order);
        std::vector<double> yp(static_cast<size_t>(nc));
        // Only the residuals move: position i keeps its own fitted value and receives the residual
        // of case order[i]. Lesions and volumes stay with their subjects.
        for (long i = 0; i < nc; ++i)
            yp[static_cast<size_t>(i)] = fitted[static_cast<size_t>(i)] + base[static_cast<size_t>(order[static_cast<size_t>(i)])];
        // Starts at minus infinity because oriented statistics can all be negative. Orienting
        // comes before the maximum, so that larger means more extreme whichever tail is asked for.
        double top = -INFINITY;
        for (long v : tested) top = std::max(top, oriented(statistic(yp, v), ec.tail));
        maxima.push_back(top);
    }
    ASSERT_EQ(maxima.size(), r.nullMaxima.size());
    for (size_t k = 0; k < maxima.size(); ++k) EXPECT_NEAR(maxima[k], r.nullMaxima[k], 1e-9) << "permutation " << k;
    // Sorted only now, because the comparison above pairs the maxima by permutation number.
    std::sort(maxima.begin(), maxima.end());
    long significant = 0, best = 0;
    for (size_t t = 0; t < tested.size(); ++t) {
        const double stat = oriented(r.statistic[t], ec.tail);
        const double p = fwe_p(stat, maxima);
        // A p is a whole number of 151ths, so the tolerance of 1.5 / 151 accepts a difference of
        // one maximum but not of two. A statistic that ties with a maximum can fall on either side
        // of it through rounding.
        EXPECT_NEAR(p, r.fweP[t], 1.5 / (o.permutations + 1.0)) << "voxel " << tested[t];
        significant += r.significant[t];
        // With 150 permutations the largest significant p is 7 / 151 = 0.046, as 8 / 151 = 0.053
        // is already above 0.05.
        EXPECT_EQ(r.significant[t] != 0, r.fweP[t] <= 0.05 + 1e-12);
        // The strict comparison keeps the first of equal statistics. best is a position in the
        // tested list, not a voxel number, and r.peak is compared in the same terms.
        if (stat > oriented(r.statistic[static_cast<size_t>(best)], ec.tail)) best = static_cast<long>(t);
    }
    EXPECT_EQ(best, r.peak);
    // Voxel 0 raises the score: found unless the tail looks the other way.
    if (ec.tail != VoxelTail::Less) {
        // front() describes voxel 0 only if that voxel passed the minimum count, hence this check
        // before the significance is read.
        ASSERT_EQ(0, r.tested.front());
        EXPECT_TRUE(r.significant.front());
    }
    EXPECT_LE(significant, 3);  // the noise voxels stay below the threshold
}

// Each test runs with at least two tails. The Less case is the one that skips the check on voxel
// 0, and the tied scores go to Brunner-Munzel, whose ranks depend on how ties are handled.
INSTANTIATE_TEST_SUITE_P(
    Tests, VoxelwiseEngine,
    ::testing::Values(EngineCase{VoxelTest::Liebermeister, VoxelTail::Greater, false, false},
                      EngineCase{VoxelTest::Liebermeister, VoxelTail::TwoSided, false, false},
                      EngineCase{VoxelTest::Welch, VoxelTail::Greater, false, false},
                      EngineCase{VoxelTest::Welch, VoxelTail::Less, false, false},
                      EngineCase{VoxelTest::Welch, VoxelTail::TwoSided, true, false},
                      EngineCase{VoxelTest::BrunnerMunzel, VoxelTail::Greater, false, true},
                      EngineCase{VoxelTest::BrunnerMunzel, VoxelTail::TwoSided, false, false}));

// The vectors are compared for exact equality, without a tolerance, so the engine's floating-point
// sums must not depend on how the work is divided among threads.
TEST(Voxelwise, SameResultsOnOneTwoAndThreeThreads) {
    Samples s;
    const std::vector<double> score = makeStudy(s, 90, 300, 5);
    std::vector<long> cases;
    for (long i = 0; i < 90; ++i) cases.push_back(i);
    for (VoxelTest test : {VoxelTest::Liebermeister, VoxelTest::Welch, VoxelTest::BrunnerMunzel}) {
        std::vector<double> y;
        for (long i = 0; i < 90; ++i)
            y.push_back(test == VoxelTest::Liebermeister ? s.data[i * s.nNodes + 300] - '0' : score[static_cast<size_t>(i)]);
        VoxelwiseOptions o;
        o.test = test;
        o.permutations = 200;
        o.minSubjects = 5;
        // Welch runs with the covariate so that the residual permutation is also covered by the
        // thread comparison.
        o.lesionVolumeCovariate = test == VoxelTest::Welch;
        std::vector<VoxelwiseResult> runs(3);
        for (int threads = 1; threads <= 3; ++threads) {
            set_thread_count(threads);
            std::string error;
            ASSERT_TRUE(voxelwise_analysis(s, cases, y, o, runs[static_cast<size_t>(threads - 1)], error)) << error;
        }
        // The count set in the loop would otherwise stay in force for the tests that follow.
        set_thread_count(0);
        for (int k = 1; k < 3; ++k) {
            EXPECT_EQ(runs[0].statistic, runs[static_cast<size_t>(k)].statistic) << test_name(test);
            EXPECT_EQ(runs[0].nullMaxima, runs[static_cast<size_t>(k)].nullMaxima) << test_name(test);
            EXPECT_EQ(runs[0].fweP, runs[static_cast<size_t>(k)].fweP) << test_name(test);
        }
    }
}

// Twelve subjects: the even ones lesioned at voxels 0 and 1, the odd ones
// at voxel 2, and every subject at one of voxels 3 and 4 (3 when i % 4 is
// 0 or 1), so that the volume (3 or 2) is a linear function of the lesions
// at voxels 0, 1 and 2 but not of those at 3 and 4.
TEST(Voxelwise, CovariateLeavesOutVoxelsTheVolumeExplains) {
    const int n = 12;
    std::vector<std::string> records;
    std::vector<double> score, volume;
    std::mt19937 gen(4);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int i = 0; i < n; ++i) {
        // The records repeat every four subjects: 11010, 00110, 11001, 00101. Each voxel is thus
        // lesioned in exactly six of the twelve.
        std::string r = i % 2 == 0 ? "110" : "001";
        r += i % 4 < 2 ? "10" : "01";
        // The last character is the fv, constant because the scores are passed separately as the
        // outcome.
        records.push_back(r + "0");
        score.push_back(noise(gen));
        volume.push_back(i % 2 == 0 ? 3.0 : 2.0);
    }
    Samples s;
    zt::fillMatrix(s, records, std::vector<int>(6, 2));
    std::vector<long> cases;
    for (long i = 0; i < n; ++i) cases.push_back(i);
    VoxelwiseOptions o;
    o.test = VoxelTest::Welch;
    o.tail = VoxelTail::TwoSided;
    o.permutations = 20;
    o.minSubjects = 2;
    VoxelwiseResult r;
    std::string error;
    ASSERT_TRUE(voxelwise_analysis(s, cases, score, o, r, error)) << error;
    // The control run: without the covariate all five voxels qualify, so the shorter list below is
    // due to the volume and not to the minimum count.
    EXPECT_EQ((std::vector<long>{0, 1, 2, 3, 4}), r.tested);
    o.lesionVolumeCovariate = true;
    ASSERT_TRUE(voxelwise_analysis(s, cases, score, o, r, error)) << error;
    // The lesion at voxels 0 and 1 equals volume - 2 and that at voxel 2 equals 3 - volume, so the
    // full model has no unique lesion coefficient there. r is reused, so the second run must
    // replace the earlier results.
    ASSERT_EQ((std::vector<long>{3, 4}), r.tested);
    EXPECT_EQ((std::vector<long>{6, 6}), r.lesioned);
    for (size_t t = 0; t < 2; ++t)
        EXPECT_NEAR(partialTHere(s, cases, score, volume, r.tested[t]), r.statistic[t], 1e-9) << r.tested[t];
    // Replacing an indicator by its complement only shifts the intercept and flips the
    // coefficient's sign; the residuals and the standard error stay the same.
    EXPECT_NEAR(r.statistic[0], -r.statistic[1], 1e-9);  // x4 = 1 - x3

    // Without voxels 3 and 4 nothing is left to test.
    for (std::string& rec : records) rec = rec.substr(0, 3) + "000";
    // The volume is now 2 or 1 and still follows voxels 0 to 2 exactly, while voxels 3 and 4 have
    // no lesions and fall below the minimum of 2.
    zt::fillMatrix(s, records, std::vector<int>(6, 2));
    EXPECT_FALSE(voxelwise_analysis(s, cases, score, o, r, error));
    EXPECT_NE(std::string::npos, error.find("the lesion volume explains the lesions of every voxel lesioned in at least 2 of the 12 subjects")) << error;
}

TEST(Voxelwise, RefusesWhatItCannotAnalyse) {
    Samples s;
    const std::vector<double> score = makeStudy(s, 30, 10, 3);
    std::vector<long> cases;
    for (long i = 0; i < 30; ++i) cases.push_back(i);
    struct Case {
        VoxelTest test;
        bool covariate;
        long minSubjects;
        std::vector<double> y;
        const char* message;
    };
    // Each row breaks a single rule, so its message shows which check refused it. The scores take
    // many values, which is wrong for Liebermeister alone, and 31 is one more than the number of
    // subjects.
    const Case table[] = {
        {VoxelTest::Liebermeister, false, 1, score, "two-state outcome"},
        {VoxelTest::BrunnerMunzel, true, 1, score, "Welch test only"},
        {VoxelTest::Welch, false, 1, std::vector<double>(30, 2.0), "one value in every subject"},
        {VoxelTest::Welch, false, 31, score, "no voxel is lesioned in at least 31"},
        {VoxelTest::Welch, false, 1, std::vector<double>(29, 1.0), "29 values for 30 subjects"},
    };
    for (const Case& c : table) {
        VoxelwiseOptions o;
        o.test = c.test;
        o.lesionVolumeCovariate = c.covariate;
        o.minSubjects = c.minSubjects;
        o.permutations = 5;
        VoxelwiseResult r;
        // Declared inside the loop so that a message left from the previous row cannot satisfy the
        // check.
        std::string error;
        EXPECT_FALSE(voxelwise_analysis(s, cases, c.y, o, r, error)) << c.message;
        EXPECT_NE(std::string::npos, error.find(c.message)) << error;
    }
}

TEST(Voxelwise, MinimumCountFromAFraction) {
    EXPECT_EQ(1, min_subjects_for_fraction(0.05, 20));  // 0.05 * 20 = 1 despite rounding
    // A fraction of a subject rounds up: 0.05 * 21 = 1.05 gives 2.
    EXPECT_EQ(2, min_subjects_for_fraction(0.05, 21));
    EXPECT_EQ(10, min_subjects_for_fraction(0.05, 200));
    // The result is never below one, even for a fraction of zero, since a voxel without lesions
    // has no lesioned group to compare.
    EXPECT_EQ(1, min_subjects_for_fraction(0.0, 50));
    EXPECT_EQ(3, min_subjects_for_fraction(0.1, 30));
}

// ---- the command ----

struct Image {
    int nx = 0, ny = 0, nz = 0, datatype = 0;
    std::vector<double> values;
};

Image readImage(const std::string& path) {
    Image im;
    nifti_image* n = nifti_image_read(path.c_str(), 1);
    // A failed read returns zero sizes and no values, so the caller's assertion on the datatype
    // fails before any voxel is indexed.
    if (!n) return im;
    im.nx = n->nx;
    im.ny = n->ny;
    im.nz = n->nz;
    im.datatype = n->datatype;
    for (size_t i = 0; i < n->nvox; ++i) {
        // Values are taken as stored, without the header's scaling. A datatype other than these
        // two leaves values empty, which the size check in the test would catch.
        if (n->datatype == DT_FLOAT32) im.values.push_back(static_cast<const float*>(n->data)[i]);
        if (n->datatype == DT_UINT8) im.values.push_back(static_cast<const unsigned char*>(n->data)[i]);
    }
    nifti_image_free(n);
    return im;
}

std::map<std::string, std::string> readSummary(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first tab, so a value may itself contain tabs; lines without one are
        // skipped, and a repeated key keeps its last value.
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) fields[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return fields;
}

TEST(VoxelwiseCommand, WritesTheMapsAndTheSummaryOfTheExampleStudy) {
    zt::ScratchDir dir;
    ASSERT_EQ(0, zt::runProgram("cli/zelta", {"example", "study", "--size", "16x16x3", "--subjects", "50"}).status);
    const zt::RunResult r = zt::runProgram("cli/zelta", {"-C", "study", "voxelwise", "--n", "300", "--threads", "2"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(r.out, zt::readFile("study/voxelwise.tsv"));
    std::map<std::string, std::string> f = readSummary(r.out);
    EXPECT_EQ("liebermeister", f["test"]);
    EXPECT_EQ("50", f["subjects"]);
    EXPECT_EQ("3", f["min_lesioned_subjects"]);  // ceil(0.05 * 50)
    EXPECT_EQ("300", f["permutations"]);

    const Image stat = readImage("study/voxelwise_stat.nii");
    const Image p = readImage("study/voxelwise_fwe_p.nii");
    const Image sig = readImage("study/voxelwise_significant.nii");
    ASSERT_EQ(DT_FLOAT32, stat.datatype);
    ASSERT_EQ(DT_FLOAT32, p.datatype);
    ASSERT_EQ(DT_UINT8, sig.datatype);
    ASSERT_EQ(16 * 16 * 3, static_cast<int>(sig.values.size()));
    EXPECT_EQ(16, sig.nx);
    EXPECT_EQ(3, sig.nz);
    long tested = 0, significant = 0;
    for (size_t v = 0; v < sig.values.size(); ++v) {
        // The maps do not mark untested voxels separately from a tested voxel with p = 1 and
        // statistic 0. This count can therefore fall short of the summary's, which is why it is
        // compared with <= below.
        const bool in = p.values[v] < 1.0 || stat.values[v] != 0.0;
        tested += in;
        significant += sig.values[v] != 0.0;
        EXPECT_TRUE(sig.values[v] == 0.0 || sig.values[v] == 1.0);
        // The map stores floats, so the limit is a float too. With 300 permutations the values
        // next to it are 15 / 301 = 0.0498 and 16 / 301 = 0.0532, well clear of rounding.
        EXPECT_EQ(sig.values[v] == 1.0, p.values[v] <= 0.05f) << v;
        // The smallest possible p is 1 / 301, as the observed labelling counts as one; the margin
        // covers rounding to float.
        EXPECT_GE(p.values[v], 1.0 / 301.0 - 1e-7);
    }
    EXPECT_LE(tested, std::stol(f["tested_voxels"]));
    EXPECT_EQ(std::stol(f["significant_voxels"]), significant);
    EXPECT_GT(significant, 0);  // the planted regions

    // In the subjects' space, and a label image `zelta report` reads.
    nifti_image* subject = nifti_image_read("study/sub001.nii", 0);
    // Zero as the second argument loads the header without the voxel data, which is enough to
    // compare orientations.
    nifti_image* written = nifti_image_read("study/voxelwise_significant.nii", 0);
    ASSERT_TRUE(subject && written);
    EXPECT_EQ(subject->qform_code, written->qform_code);
    EXPECT_EQ(subject->sform_code, written->sform_code);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(subject->sto_xyz.m[r][c], written->sto_xyz.m[r][c], 1e-4);
    nifti_image_free(subject);
    nifti_image_free(written);
    const zt::RunResult report =
        zt::runProgram("cli/zelta", {"-C", "study", "report", "--image", "voxelwise_significant.nii", "--components"});
    EXPECT_EQ(0, report.status) << report.err;
    EXPECT_TRUE(zt::fileExists("study/regions.tsv"));

    // The same seed gives the same files on another thread count.
    const std::string before = zt::readFile("study/voxelwise_fwe_p.nii");
    // This run overwrites the map, so the earlier bytes had to be read first.
    ASSERT_EQ(0, zt::runProgram("cli/zelta", {"-C", "study", "voxelwise", "--n", "300", "--threads", "1"}).status);
    EXPECT_EQ(before, zt::readFile("study/voxelwise_fwe_p.nii"));
}

TEST(VoxelwiseCommand, ScoresFromATableAndItsRefusals) {
    zt::ScratchDir dir;
    ASSERT_EQ(0, zt::runProgram("cli/zelta", {"example", "study", "--size", "14x14x2", "--subjects", "30"}).status);
    std::ostringstream table;
    // A deliberately awkward header: a byte order mark, quoted names, a comma inside a name and
    // CRLF line ends. The comma in the second name must not split it into two columns.
    table << "\xEF\xBB\xBF\"participant id\",\"naming, %\"\r\n";
    for (int k = 1; k <= 30; ++k) {  // the example's ids
        table << "sub-" << (k < 10 ? "0" : "") << k << ",";
        // Subject 7 has a row but no score, so it is left out of the analysis and counted, giving
        // 29 and 1 below; a subject with no row at all is an error, as short.tsv shows.
        if (k == 7) table << "n/a";
        else table << (k % 5) * 1.5 + k * 0.01;
        table << "\r\n";
    }
    zt::writeFile("study/scores.csv", table.str());
    const zt::RunResult r = zt::runProgram("cli/zelta", {"-C", "study", "voxelwise", "--scores", "scores.csv",
                                                         "--id-column", "participant id", "--score-column",
                                                         "naming, %", "--test", "brunner-munzel", "--n", "50"});
    ASSERT_EQ(0, r.status) << r.err;
    std::map<std::string, std::string> f = readSummary(r.out);
    EXPECT_EQ("brunner-munzel", f["test"]);
    EXPECT_EQ("29", f["subjects"]);
    EXPECT_EQ("1", f["subjects_without_score"]);
    EXPECT_EQ("2", f["min_lesioned_subjects"]);  // ceil(0.05 * 29)

    zt::writeFile("study/short.tsv", "id\tscore\n1\t1.5\n2\t2\n");
    zt::writeFile("study/bad.tsv", "id\tscore\n1\tabc\n");
    struct Refusal {
        std::vector<std::string> args;
        std::string message;
    };
    const Refusal refusals[] = {
        {{"--scores", "short.tsv"}, "short.tsv has no row for subject 3"},
        {{"--scores", "absent.tsv"}, "cannot read the score table absent.tsv"},
        {{"--scores", "bad.tsv"}, "bad.tsv, row 1 (line 2), column 'score': 'abc' is not a number"},
        {{"--scores", "short.tsv", "--score-column", "naming"}, "short.tsv has no column 'naming'"},
        {{"--test", "brunner-munzel", "--covariate", "lesion-volume"}, "Welch test only"},
        {{"--scores", "scores.csv", "--id-column", "participant id", "--score-column", "naming, %",
          "--test", "liebermeister"}, "two-state outcome"},
    };
    for (const Refusal& x : refusals) {
        std::vector<std::string> args{"-C", "study", "voxelwise", "--n", "10"};
        args.insert(args.end(), x.args.begin(), x.args.end());
        const zt::RunResult bad = zt::runProgram("cli/zelta", args);
        // The exact status 1 separates a reported refusal from a crash, and the message is looked
        // for on standard error.
        EXPECT_EQ(1, bad.status) << x.message;
        EXPECT_NE(std::string::npos, bad.err.find(x.message)) << bad.err;
    }
}

}  // namespace
