// Configuration indexing, integer sets, state-pattern statistics, ln Gamma,
// summaries, random draws and the text and file helpers.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include "child_process.h"
#include "dbnExtra.h"
#include "test_util.h"

namespace {

using V = std::vector<int>;

// ---- configuration indexing -------------------------------------------------

TEST(ConfIndex, MixedRadixFirstVariableFastest) {
    // The weights are the running products of the sizes, 1, 2 and 6, so the index is 1 + 2 * 2 + 3
    // * 6 = 23, the last of the 24 configurations.
    int states[] = {1, 2, 3};
    // The odd start value shows that the index is set afresh and not added to.
    long index = -7;
    conf2ind(states, index, {2, 3, 4});
    EXPECT_EQ(index, 23);
    conf2ind(V{1, 0, 0}, index, {2, 3, 4});
    EXPECT_EQ(index, 1);
    conf2ind(V{0, 0, 1}, index, {2, 3, 4});
    EXPECT_EQ(index, 6);
    // the vector form runs over the states, the sizes may be longer
    conf2ind(V{1, 2}, index, {2, 3, 4});
    EXPECT_EQ(index, 5);
    // Without sizes there is no state to read, so a null pointer is allowed and the empty sum is
    // 0.
    conf2ind(nullptr, index, {});
    EXPECT_EQ(index, 0);
    conf2ind(V{}, index, {});
    EXPECT_EQ(index, 0);
}

TEST(ConfIndex, LatticeCoordinatesGiveStorageOrder) {
    // Three different sizes, so that exchanging two axes would change the index.
    const int X = 5, Y = 3, Z = 4;
    for (int z = 0; z < Z; z++)
        for (int y = 0; y < Y; y++)
            for (int x = 0; x < X; x++) {
                long index = -1;
                conf2ind(V{x, y, z}, index, {X, Y, Z});
                ASSERT_EQ(index, x + X * (y + Y * z));
            }
}

TEST(ConfIndex, LargeTableIndexWithin32Bits) {
    // 2^30 configurations: the index still fits the 32-bit sum
    long index = 0;
    conf2ind(V{1, 1}, index, {1 << 15, 1 << 15});
    EXPECT_EQ(index, (1L << 15) + 1);
    // The top configuration: (2^15 - 1) + (2^15 - 1) * 2^15 = 2^30 - 1.
    conf2ind(V{(1 << 15) - 1, (1 << 15) - 1}, index, {1 << 15, 1 << 15});
    EXPECT_EQ(index, (1L << 30) - 1);
}

TEST(ConfIndex, DigitFormUsesCallerWeights) {
    long index = -1;
    // The weights are used as given, not multiplied up: 1 * 1 + 2 * 2 + 3 * 6 = 23. The list has
    // one entry more than there are digits, and that last weight is not used.
    conf2ind_wq("123", index, {1, 2, 6, 24});
    EXPECT_EQ(index, 23);
    conf2ind_wq("9999", index, {1, 2, 6, 24});  // only three characters are read
    EXPECT_EQ(index, 9 + 18 + 54);
    conf2ind_wq(nullptr, index, {1});  // no character is read
    EXPECT_EQ(index, 0);
    conf2ind_wq(nullptr, index, {});
    EXPECT_EQ(index, 0);
    // 64-bit weights beyond the 32-bit range
    conf2ind_wq("12", index, {1, 3000000000L, 9000000000L});
    // The sum must be formed in 64 bits, as 2 * 3000000000 alone is past the 32-bit range.
    EXPECT_EQ(index, 1 + 2 * 3000000000L);
}

TEST(ConfIndex, InverseRoundTripsAndDoesNotWrapTheTopState) {
    // Five stale entries show that the result is resized to the number of variables.
    std::vector<int> x = {7, 7, 7, 7, 7};
    // Divides by each size in turn: 23 leaves 1 and 11, 11 leaves 2 and 3, and the last state is
    // the remaining 3.
    ind2conf(x, 23, {2, 3, 4});
    EXPECT_EQ(x, (V{1, 2, 3}));
    // Index 24 is one past the table. The last state is the plain quotient, 24 / 2 / 3 = 4, so an
    // index out of range stays visible as a state that its size does not allow.
    ind2conf(x, 24, {2, 3, 4});
    EXPECT_EQ(x, (V{0, 0, 4}));
    ind2conf(x, 5, {});
    EXPECT_TRUE(x.empty());

    // The sizes give 3 * 1 * 5 * 2 = 30 configurations. The variable of size 1 can take only state
    // 0 and must not disturb the others.
    const V sizes = {3, 1, 5, 2};
    for (long i = 0; i < 30; i++) {
        ind2conf(x, i, sizes);
        // The size is settled first because the next loop indexes x up to 3.
        ASSERT_EQ(x.size(), 4u);
        for (int k = 0; k < 4; k++) ASSERT_LT(x[k], sizes[k]);
        long back = -1;
        conf2ind(x, back, sizes);
        ASSERT_EQ(back, i);
    }
}

// ---- integer sets -------------------------------------------------------------

TEST(IntegerSets, BinarySearchProbeSequence) {
    // Absent keys give -1. With repeated values the answer is the first probe that hits, not the
    // first occurrence: {1, 2, 2, 2} is probed at (0 + 3) / 2 = 1, and five equal values at 2.
    struct Case {
        V v;
        int key;
        int pos;
    };
    const Case cases[] = {
        {{1, 3, 5}, 5, 2}, {{1, 3, 5}, 1, 0}, {{1, 3, 5}, 7, -1}, {{1, 3, 5}, 0, -1},
        {{1, 3, 5}, 4, -1}, {{}, 1, -1},      {{4}, 4, 0},        {{2, 2, 2, 2, 2}, 2, 2},
        {{1, 2, 2, 2}, 2, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(binarySearch(c.v, c.key), c.pos) << "key " << c.key;
}

TEST(IntegerSets, SetMinusRemovesOneOccurrenceAndSortsA) {
    // The old contents must vanish, as the result replaces the list and is not appended.
    V out = {99, 98};
    V a = {5, 3, 9, 3};
    V b = {3};
    set_minus(out, a, b);
    EXPECT_EQ(out, (V{3, 5, 9}));
    // The input a is changed as well: sorted, with -1 in the place of the value taken out. The
    // test counts the marks without fixing their position.
    int marks = 0;
    V rest;
    for (int v : a) {
        if (v == -1)
            marks++;
        else
            rest.push_back(v);
    }
    EXPECT_EQ(marks, 1);
    EXPECT_EQ(rest, (V{3, 5, 9}));
    EXPECT_EQ(b, (V{3}));
}

TEST(IntegerSets, SetMinusMarkDoesNotHideLaterValues) {
    V out;
    V a = {1, 2, 3, 4, 5};
    // Taking out 3 leaves a -1 in a, smaller than the values around it; 1 must still be found
    // afterwards, and 2, 4 and 5 must survive.
    V b = {3, 1};
    set_minus(out, a, b);
    EXPECT_EQ(out, (V{2, 4, 5}));

    V a2 = {8, 1, 4};
    V none = {6};
    set_minus(out, a2, none);
    EXPECT_EQ(out, (V{1, 4, 8}));
    // With nothing to remove, a ends up sorted but without a mark.
    EXPECT_EQ(a2, (V{1, 4, 8}));

    // a value asked for twice takes one occurrence
    V a3 = {3, 3, 5};
    V twice = {3, 3};
    set_minus(out, a3, twice);
    EXPECT_EQ(out, (V{3, 5}));
}

TEST(IntegerSets, SetMinus2DistinctAscending) {
    // Unlike set_minus, this form treats its inputs as true sets: both 3s of {5, 3, 9, 3} go, and
    // {4, 4} minus nothing gives a single 4. Negative values are dropped from the result too.
    struct Case {
        V a, b, out;
    };
    const Case cases[] = {
        {{5, 3, 9, 3}, {3, 7}, {5, 9}},
        {{4, 4}, {}, {4}},
        {{}, {}, {}},
        {{}, {2}, {}},
        {{0, 2, 1}, {1}, {0, 2}},
        // strictly ascending a (the search's candidate lists), with a
        // negative entry that addresses no flag
        {{1, 4, 9, 12}, {9, 4, 30}, {1, 12}},
        {{-3, 2, 5}, {5}, {2}},
        {{2, 6}, {}, {2, 6}},
    };
    for (Case c : cases) {
        V out = {42};
        // Separate copies are passed, so that a can be compared with the original afterwards.
        V a = c.a, b = c.b;
        set_minus2(out, a, b);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(a, c.a);  // read only
    }
}

// The in-place forms leave what the two-list forms leave in `out`.
TEST(IntegerSets, EraseInPlace) {
    // erase_one sorts the list, removes one occurrence of the key and drops every -1, whether or
    // not the key is found. A list that needs -1 as an ordinary value must therefore not be
    // passed.
    struct OneCase {
        V a;
        int key;
        V out;
    };
    const OneCase ones[] = {
        {{1, 4, 9}, 4, {1, 9}},
        {{9, 1, 4}, 1, {4, 9}},         // sorted first
        {{3, 3, 5}, 3, {3, 5}},         // one occurrence
        {{2, 6}, 7, {2, 6}},            // absent
        {{-1, -1, 2, 8}, 8, {2}},       // the marks' value goes too
        {{5}, 5, {}},
        {{}, 1, {}},
        {{-1, 2, 5}, -1, {2, 5}},
        {{-2, -1, 3}, 3, {-2}},         // other negatives stay
        {{5, -1, 2}, 9, {2, 5}},        // unsorted, absent: the -1 still goes
    };
    // Taken by value, because the call rewrites the list in the case itself.
    for (OneCase c : ones) {
        erase_one(c.a, c.key);
        EXPECT_EQ(c.a, c.out) << "key " << c.key;
    }
    // erase_all gives the distinct, ascending values that are not in b and drops negative ones.
    // The second list may repeat values, hold negatives or exceed the largest value of the first,
    // such as 30 against 12.
    struct AllCase {
        V a, b, out;
    };
    const AllCase alls[] = {
        {{1, 4, 9, 12}, {9, 4, 30}, {1, 12}},
        {{-3, 2, 5}, {5}, {2}},
        {{2, 6}, {}, {2, 6}},
        {{}, {2}, {}},
        {{5, 3, 9, 3}, {3, 7}, {5, 9}},  // not ascending: distinct and sorted
        {{4, 4}, {}, {4}},
        {{-5, -2}, {}, {}},              // every value below -1: no flag at all
        {{1, 3, 7}, {3, 3, -4}, {1, 7}},
        {{3, -1, 3, 1}, {1}, {3}},
    };
    for (AllCase c : alls) {
        erase_all(c.a, c.b);
        EXPECT_EQ(c.a, c.out);
    }
}

TEST(IntegerSets, SetCopyReplacesContents) {
    // A longer list first, so that leftovers beyond the two new values would show.
    V out = {1, 2, 3, 4};
    set_copy(out, {7, 8});
    EXPECT_EQ(out, (V{7, 8}));
    set_copy(out, {});
    EXPECT_TRUE(out.empty());
}

// ---- state-pattern statistics ------------------------------------------------

TEST(PatternStats, DistancesNormsAndMatching) {
    EXPECT_DOUBLE_EQ(hamming_dis("0101", "0011", 4), 0.5);
    // The size of the difference counts, not just that there is one: |0 - 0| + |2 - 0| = 2, over 2
    // positions, is 1.
    EXPECT_DOUBLE_EQ(hamming_dis("02", "00", 2), 1.0);
    EXPECT_DOUBLE_EQ(hamming_dis("012", "210", 3), 4.0 / 3.0);
    // The comparison is strict: the patterns are 2 apart, which is above a limit of 1 but not
    // above a limit of 2.
    EXPECT_EQ(hamming_threshold("0101", "0011", 4, 1), 1);
    EXPECT_EQ(hamming_threshold("0101", "0011", 4, 2), 0);
    EXPECT_EQ(hamming_threshold("", "", 0, 0), 0);
    EXPECT_EQ(hamming_threshold("", "", 0, -1), 1);
    EXPECT_EQ(vector_norm("0110", 4), 2);
    // The states are added up without squaring, so two 2s give 4, not 8.
    EXPECT_EQ(vector_norm("0220", 4), 4);
    EXPECT_DOUBLE_EQ(matching_coef("0101", "0011", 4), 0.5);
    // patterns are not zero-terminated: only n characters are read
    const char a[3] = {'1', '1', '0'};
    EXPECT_EQ(vector_norm(a, 2), 2);
    // With no characters the quotient is 0.0 / 0, which is not a number. Callers have to expect
    // that instead of 0.
    EXPECT_TRUE(std::isnan(hamming_dis("", "", 0)));
    EXPECT_TRUE(std::isnan(matching_coef("", "", 0)));
}

TEST(PatternStats, CorrelationOfStatePatterns) {
    EXPECT_DOUBLE_EQ(corrcoef("0011", "0011", 4), 1.0);
    EXPECT_DOUBLE_EQ(corrcoef("0011", "1100", 4), -1.0);
    // A constant pattern has no variance; the function then returns 0 where the formula would
    // divide by zero.
    EXPECT_EQ(corrcoef("0000", "0101", 4), 0.0);
    EXPECT_EQ(corrcoef("0101", "2222", 4), 0.0);
    // an uneven case against the textbook formula
    const char* x = "01121";
    const char* y = "00212";
    double mx = 0, my = 0;
    for (int i = 0; i < 5; i++) {
        mx += (x[i] - '0') / 5.0;
        my += (y[i] - '0') / 5.0;
    }
    double cxy = 0, vx = 0, vy = 0;
    for (int i = 0; i < 5; i++) {
        cxy += ((x[i] - '0') - mx) * ((y[i] - '0') - my);
        vx += ((x[i] - '0') - mx) * ((x[i] - '0') - mx);
        vy += ((y[i] - '0') - my) * ((y[i] - '0') - my);
    }
    EXPECT_NEAR(corrcoef(x, y, 5), cxy / std::sqrt(vx * vy), 1e-12);
}

// ---- numerics -------------------------------------------------------------------

TEST(GammaLn, AgreesWithLgamma) {
    EXPECT_NEAR(gammaln(1), 0.0, 1e-9);
    EXPECT_NEAR(gammaln(2), 0.0, 1e-9);
    // Known values: the logarithm of 4! = 24 here, and that of the square root of pi for 0.5.
    EXPECT_NEAR(gammaln(5), 3.1780538303479458, 1e-9);
    EXPECT_NEAR(gammaln(0.5), 0.5723649429247001, 1e-9);
    // The tolerance is relative for large results but never below 1e-9, as ln Gamma passes through
    // zero at 1 and 2, where a purely relative bound would shrink to nothing.
    for (double x : {0.01, 0.1, 0.25, 1.5, 3.0, 7.5, 20.0, 101.0, 1000.5, 123456.0})
        EXPECT_NEAR(gammaln(x), std::lgamma(x), 1e-9 * std::max(1.0, std::fabs(std::lgamma(x))))
            << "x = " << x;
}

// The Lanczos steps in their order: K2 and BDeu scores print sums of these
// terms, so the value must agree to the last bit.
TEST(GammaLn, ExactLanczosSteps) {
    const double c[] = {76.18009172947146,  -86.50532032941678,    24.01409824083091,
                        -1.231739572450155, 0.001208650973866179, -5.395239384953e-6};
    for (double x : {0.5, 1.0, 2.0, 3.25, 11.0, 40.5, 1234.0}) {
        double t = x + 5.5;
        // The grouping is part of the check. Floating-point addition is not associative, so a
        // rearranged but mathematically equal form could differ in the last bit and fail the exact
        // comparison below.
        t -= (x + 0.5) * std::log(t);
        double ser = 1.000000000190015;
        for (int j = 1; j <= 6; j++) ser += c[j - 1] / (x + j);
        double expected = -t + std::log(2.5066282746310005 * ser / x);
        EXPECT_EQ(gammaln(x), expected) << "x = " << x;
    }
}

TEST(NormalizedEntropy, BitsOverLog2N) {
    EXPECT_DOUBLE_EQ(normalized_entropy({0.5, 0.5}), 1.0);
    // Four equal shares carry 2 bits, and log2 of 4 is 2, so the quotient is 1.
    EXPECT_DOUBLE_EQ(normalized_entropy({0.25, 0.25, 0.25, 0.25}), 1.0);
    EXPECT_NEAR(normalized_entropy({0.9, 0.1}), 0.4689955935892812, 1e-12);
    // A zero probability is not skipped: 0 times the logarithm of 0 is not a number and spoils the
    // sum. Callers must pass positive values.
    EXPECT_TRUE(std::isnan(normalized_entropy({1.0, 0.0})));
}

TEST(Median, ExchangeSortInPlace) {
    float odd[] = {3, 1, 2};
    EXPECT_EQ(median_function(odd, 3), 2.0f);
    // The caller's array is left in ascending order, so its original order is lost.
    EXPECT_EQ(odd[0], 1.0f);
    EXPECT_EQ(odd[1], 2.0f);
    EXPECT_EQ(odd[2], 3.0f);
    float even[] = {4, 1, 3, 2};
    EXPECT_EQ(median_function(even, 4), 2.5f);
    float one[] = {7.25f};
    EXPECT_EQ(median_function(one, 1), 7.25f);
    // the mean of the middle pair is formed in single precision
    float big[] = {16777216.0f, 16777218.0f};
    // The sum 33554434 lies midway between two floats that are 4 apart and rounds to 33554432,
    // which makes the median 16777216.
    EXPECT_EQ(median_function(big, 2), (16777216.0f + 16777218.0f) * 0.5f);
}

TEST(Missing, SinglePrecisionTest) {
    EXPECT_TRUE(is_missing(-1e9f));
    // Floats near 10^9 are 64 apart, so -999999999 rounds to the missing mark itself. The next
    // line moves by exactly one such step, to the nearest value that counts as present.
    EXPECT_TRUE(is_missing((float)-999999999.0));
    EXPECT_FALSE(is_missing(-1e9f + 64.0f));  // the next floats are far apart
    EXPECT_FALSE(is_missing(0.0f));
    EXPECT_FALSE(is_missing(1e9f));
}

// Independent single-precision summary: every step rounded to float.
struct Summary {
    float mean, sd, min, max, median;
    int missing;
};

// Takes a copy and sorts out the missing values first. The empty braces set the fields to zero,
// which the missing counter relies on.
Summary summarise(std::vector<float> x) {
    Summary s{};
    std::vector<float> present;
    for (float v : x)
        if (v != -1e9f)
            present.push_back(v);
        else
            s.missing++;
    float sum = 0;
    for (float v : present) sum += v;
    // When nothing is present this is 0 / 0, so the mean is not a number.
    s.mean = sum / (float)present.size();
    float ss = 0;
    for (float v : present) ss += (v - s.mean) * (v - s.mean);
    // The divisor is n - 1; a single value gives 0 / 0 and hence no standard deviation.
    s.sd = std::sqrt(ss / ((float)present.size() - 1.0f));
    // With nothing present the first entry, itself a missing mark, serves as min and max. The
    // input must hold at least one value.
    s.min = s.max = present.empty() ? x[0] : present[0];
    for (float v : present) {
        s.min = std::min(s.min, v);
        s.max = std::max(s.max, v);
    }
    // Equal values need no sort, as their median is their mean. A single value does not come here,
    // because its standard deviation is not a number and so not equal to 0; it takes the sorting
    // branch.
    if (s.sd == 0.0f || present.empty()) {
        s.median = s.mean;
    } else {
        std::sort(present.begin(), present.end());
        size_t m = present.size();
        s.median = m % 2 ? present[m / 2] : (present[m / 2] + present[m / 2 - 1]) * 0.5f;
    }
    return s;
}

void expectSameFloat(float a, float b, const char* what) {
    // A value that is not a number never equals itself, so two of them have to be accepted as a
    // match explicitly.
    if (std::isnan(a) || std::isnan(b))
        EXPECT_TRUE(std::isnan(a) && std::isnan(b)) << what << ": " << a << " vs " << b;
    else
        EXPECT_EQ(a, b) << what;
}

TEST(VariableSummary, SinglePrecisionAgainstIndependentSummary) {
    const std::vector<std::vector<float>> cases = {
        {1, 2, 3, 4},
        {-1e9f, 1, 2, 3, 4},
        {5, 5, 5},
        {-1e9f, 8.5f, -1e9f},
        {16777216.0f, 1, 1},  // a double sum would give another mean
        {0.1f, 0.2f, 0.7f, 3.3f, -1e9f, 2.9f},
        {-1e9f, -1e9f},
    };
    for (const auto& c : cases) {
        // The function gets a writable copy of its own, which keeps the case unchanged for the
        // comparison.
        std::vector<float> x = c;
        Summary e = summarise(c);
        float mean, sd, min, max, median;
        // An impossible count, so that a result left unset would be noticed.
        int missing = -1;
        variable_summary(x.data(), (int)x.size(), mean, sd, min, max, median, missing);
        expectSameFloat(mean, e.mean, "mean");
        expectSameFloat(sd, e.sd, "sd");
        expectSameFloat(min, e.min, "min");
        expectSameFloat(max, e.max, "max");
        expectSameFloat(median, e.median, "median");
        EXPECT_EQ(missing, e.missing);
    }
}

TEST(VariableSummary, DocumentedValues) {
    float x[] = {-1e9f, 4, 1, 3, 2};
    float mean, sd, min, max, median;
    int missing;
    variable_summary(x, 5, mean, sd, min, max, median, missing);
    EXPECT_EQ(mean, 2.5f);
    // The squared deviations from 2.5 add up to 5, and the square root of 5 / 3 is 1.29099.
    EXPECT_NEAR(sd, 1.29099, 1e-5);
    EXPECT_EQ(min, 1.0f);
    EXPECT_EQ(max, 4.0f);
    EXPECT_EQ(median, 2.5f);
    EXPECT_EQ(missing, 1);
    EXPECT_NE(16777216.0f / 3.0f, (float)(16777218.0 / 3.0));  // the cross-check discriminates

    float single[] = {-1e9f, 6.5f};
    variable_summary(single, 2, mean, sd, min, max, median, missing);
    EXPECT_EQ(mean, 6.5f);
    EXPECT_TRUE(std::isnan(sd));
    EXPECT_EQ(median, 6.5f);
    EXPECT_EQ(min, 6.5f);
    EXPECT_EQ(max, 6.5f);

    // nothing present: min and max are x[0], no median is read from nowhere
    float none[] = {-1e9f, -1e9f, -1e9f};
    variable_summary(none, 3, mean, sd, min, max, median, missing);
    EXPECT_EQ(missing, 3);
    EXPECT_EQ(min, -1e9f);
    EXPECT_EQ(max, -1e9f);
    EXPECT_TRUE(std::isnan(mean));
    EXPECT_TRUE(std::isnan(median));
}

// ---- random draws ---------------------------------------------------------------

TEST(Unif, ReproducesTheRandStream) {
    srand(12345);
    std::vector<int> draws(200);
    for (int& d : draws) d = rand();
    // The same seed replays the recorded stream. The first hundred draws check the form without a
    // bound, the next hundred the form with one.
    srand(12345);
    for (int i = 0; i < 100; i++) EXPECT_EQ(unif(), draws[i] / 2147483646.0);
    for (int i = 100; i < 200; i++) {
        int a = 1 + i % 17;
        int k = (int)std::floor(draws[i] / 2147483646.0 * a);
        // The divisor is 2147483646, so a draw at or above it gives a quotient of 1 or slightly
        // more, and the floor would be a. The limit keeps the result within 0 to a - 1.
        if (k >= a) k = a - 1;
        EXPECT_EQ(unif(a), k);
    }
}

TEST(Unif, OneDrawPerCallAndDegenerateBounds) {
    srand(99);
    for (int i = 0; i < 3; i++) rand();
    // Three draws are discarded and the fourth is kept. After three calls of unif the stream must
    // stand at the same place, so bounds of 1, 0 and -3 also use up a draw although their result
    // is fixed.
    const int fourth = rand();
    srand(99);
    EXPECT_EQ(unif(1), 0);
    EXPECT_EQ(unif(0), 0);
    EXPECT_EQ(unif(-3), 0);
    EXPECT_EQ(rand(), fourth);  // each call took exactly one draw

    srand(1);
    int ones = 0;
    for (int i = 0; i < 10000; i++) {
        int k = unif(2);
        ASSERT_TRUE(k == 0 || k == 1);
        ones += k;
    }
    // The expected count is 5000 with a standard deviation of 50, so the limits are six deviations
    // away.
    EXPECT_GT(ones, 4700);
    EXPECT_LT(ones, 5300);
}

// ---- time, text, files ------------------------------------------------------------

TEST(SmallHelpers, RunningTimeAndChoppy) {
    // The end has fewer microseconds than the start, so the difference must borrow from the
    // seconds: 12.25 - 10.5 = 1.75.
    timeval a{10, 500000}, b{12, 250000};
    EXPECT_DOUBLE_EQ(running_time(a, b), 1.75);
    // Writable arrays, since the text is cut in place. The cut is at the first line break, so the
    // second line is lost as well.
    char s1[] = "line one\nline two\n";
    choppy(s1);
    EXPECT_STREQ(s1, "line one");
    char s2[] = "no break";
    choppy(s2);
    EXPECT_STREQ(s2, "no break");
}

TEST(SmallHelpers, CheckNumericTable) {
    struct Case {
        std::string text;
        bool numeric;
    };
    // Accepts digits with at most one point and nothing else, so signs, exponents and blanks fail.
    // Passing does not mean that the text holds a number: the empty string and a lone point pass
    // too.
    const Case cases[] = {
        {"123", true},  {"3.14", true}, {".", true},    {"", true},     {".5", true},
        {"5.", true},   {"007", true},  {"-1", false},  {"1e5", false}, {"1.2.3", false},
        {" 12", false}, {"a", false},   {"+3", false},  {"12 ", false}, {"1,5", false},
        {"..", false},
    };
    for (const Case& c : cases) EXPECT_EQ(checkNumeric(c.text), c.numeric) << '"' << c.text << '"';
    // the length is taken up to the first zero character
    EXPECT_TRUE(checkNumeric(std::string("12\0ab", 5)));
}

TEST(SmallHelpers, TrimsUseTheLocaleSpaceClass) {
    const std::locale& loc = std::locale::classic();
    std::string s = "  a b \t";
    btrim(s, loc);
    EXPECT_EQ(s, "a b");
    s = "    ";
    btrim(s, loc);
    EXPECT_EQ(s, "");
    // All six blank characters of the classic locale stand in front. ltrim leaves the line end
    // alone, and rtrim then removes it.
    s = " \t\r\n\v\fx y\r\n";
    ltrim(s, loc);
    EXPECT_EQ(s, "x y\r\n");
    rtrim(s, loc);
    EXPECT_EQ(s, "x y");
    s = "";
    btrim(s, loc);
    EXPECT_EQ(s, "");
}

TEST(SmallHelpers, FileExistsEndsWithStatus1OnMissingFile) {
    zt::ScratchDir dir;
    // The function ends the process for a missing file, so it runs in a child; called directly it
    // would end the whole test program.
    auto r = zt_child::runInChild([] { dbn_fexists("nofile.txt"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "error: File nofile.txt does not exist\n");
    EXPECT_EQ(r.err, "");

    zt::writeFile("present.txt", "x");
    r = zt_child::runInChild([] {
        dbn_fexists("present.txt");
        // This output proves that control came back, which a status of 0 alone would not show.
        std::printf("returned\n");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "returned\n");
}

}  // namespace
