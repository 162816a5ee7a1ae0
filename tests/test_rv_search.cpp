// Representative voxel search: gains against an independent K2 computation,
// the activity and function-variable guards, the tie-break and the trace.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dbnSamples.h"
#include "rvSearch.h"
#include "test_util.h"

namespace {

// A study whose lattice is one row of voxels; voxels[v] lists voxel v's
// states subject by subject.
void makeStudy(Samples& s, const std::vector<std::string>& voxels, const std::string& fv) {
    const long S = static_cast<long>(fv.size());
    const long n = static_cast<long>(voxels.size());
    s.setSize(n + 1, S);
    s.setXYZSiz({static_cast<int>(n), 1, 1});
    for (long v = 0; v <= n; ++v) {
        const std::string& col = v < n ? voxels[static_cast<size_t>(v)] : fv;
        for (long i = 0; i < S; ++i) s.setPoint(col[static_cast<size_t>(i)], v, i);
    }
}

using zt::k2;

std::string num(double x) {
    std::ostringstream s;
    s << x;
    return s.str();
}

std::string states(const std::string& pattern) {
    std::string line;
    for (char c : pattern) line += std::string(1, c) + " ";
    return line + "\n";
}

struct Search {
    RvSearchResult result;
    std::vector<int> A;
    std::string out;
};

Search run(const std::vector<std::string>& voxels, const std::string& fv, const std::vector<int>& F, int r,
           const std::vector<int>& V) {
    Samples s;
    makeStudy(s, voxels, fv);
    Search res;
    res.A = {99};  // emptied by the search
    testing::internal::CaptureStdout();
    res.result = searchRepresentativeVoxel(s, F, r, V, res.A);
    res.out = testing::internal::GetCapturedStdout();
    return res;
}

const std::string kRound1Dags = "DAG old\nDAG new\n0 --> 1\n***************************\n";

TEST(RvSearch, Round1PicksLargestGainAmongGuardedCandidates) {
    const std::string fv = "1111100000";
    const std::vector<std::string> voxels = {
        "1100000000",  // 1: positive gain, active in only 2 subjects (needs more than 2)
        "0000000000",  // 2: no gain, not in A
        "1111000000",  // 3: first best
        "1111100000",  // 4: the fv pattern, the best
        "1111100000",  // 5: same pattern as 4: a tie whose own K2 is not higher
        "0000011111",  // 6: same gain, differs from the fv in every subject
        "1110000000",  // 7: smaller positive gain
    };
    const double L = k2({}, fv);
    std::vector<double> gain;
    for (const std::string& v : voxels) gain.push_back(k2({v}, fv) - L);
    ASSERT_GT(gain[0], 0);
    ASSERT_GT(gain[6], 0);
    ASSERT_LT(gain[6], gain[2]);
    ASSERT_LT(gain[2], gain[3]);

    Search s = run(voxels, fv, {}, 1, {1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(s.A, (std::vector<int>{1, 3, 4, 5, 6, 7}));
    EXPECT_EQ(s.result.id, 4);
    EXPECT_NEAR(s.result.gain, gain[3], 1e-9);
    EXPECT_NEAR(s.result.k2, k2({}, voxels[3]), 1e-9);
    EXPECT_EQ(s.out, kRound1Dags + "K2 Score (before add new RV) = " + num(L) +
                         "\nSearching the representative voxel\n"
                         "Id=3 Diff=" + num(gain[2]) + " K2=" + num(k2({}, voxels[2])) + "\n" +
                         states(voxels[2]) +
                         "Id=4 Diff=" + num(gain[3]) + " K2=" + num(k2({}, voxels[3])) + "\n" +
                         states(voxels[3]) +
                         "\nRV Id= 4, K2 Diff= " + num(gain[3]) + ", K2= " + num(k2({}, voxels[3])) +
                         "\nThis representative pattern includes 2 voxels\n");
}

TEST(RvSearch, NoPositiveGainLeavesNoRv) {
    const std::string fv = "1100";
    Search s = run({"0000", "1111"}, fv, {}, 1, {1, 2});
    EXPECT_TRUE(s.A.empty());
    EXPECT_EQ(s.result.id, -1);
    EXPECT_EQ(s.result.gain, 0.0);
    EXPECT_EQ(s.result.k2, -99999999999.0);
    EXPECT_EQ(s.out, kRound1Dags + "K2 Score (before add new RV) = " + num(k2({}, fv)) +
                         "\nSearching the representative voxel\n\nRV Id= -1, K2 Diff= 0, K2= -1e+11\n");
}

// The candidate is the fv pattern itself, so only the activity guard can
// refuse it: its state sum must exceed (int)(S * 0.2).
TEST(RvSearch, ActivityGuardBoundary) {
    struct Case {
        int S, ones, id;
    } cases[] = {{20, 4, -1}, {20, 5, 1}, {9, 1, -1}, {9, 2, 1}, {10, 2, -1}, {10, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.S) + " subjects, " + std::to_string(c.ones) + " active");
        const std::string fv = std::string(c.ones, '1') + std::string(c.S - c.ones, '0');
        Search s = run({fv}, fv, {}, 1, {1});
        EXPECT_EQ(s.A, std::vector<int>{1});
        EXPECT_EQ(s.result.id, c.id);
        EXPECT_EQ(s.out.find("Id=1 ") != std::string::npos, c.id == 1);
    }
}

// In round 1 a candidate that differs from the fv in more subjects than the
// fv has ones cannot become the RV; from round 2 on the guard is off.
TEST(RvSearch, FvGuardAppliesInRoundOneOnly) {
    const std::string constant = "0000000000";  // an earlier RV that explains nothing
    struct Case {
        std::string fv, candidate;
        int round, id;
    } cases[] = {
        {"1111100000", "0000011111", 1, -1},
        {"1111100000", "0000011111", 2, 1},
        {"1110000000", "1111111000", 1, -1},  // 4 differences, 3 ones
        {"1110000000", "1111111000", 2, 1},
        {"1110000000", "1111110000", 1, 1},   // 3 differences: allowed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidate + " round " + std::to_string(c.round));
        std::vector<int> F;
        if (c.round == 2) F = {2};
        Search s = run({c.candidate, constant}, c.fv, F, c.round, {1});
        const std::vector<std::string> old = c.round == 2 ? std::vector<std::string>{constant}
                                                          : std::vector<std::string>{};
        std::vector<std::string> withCandidate = old;
        withCandidate.push_back(c.candidate);
        const double gain = k2(withCandidate, c.fv) - k2(old, c.fv);
        ASSERT_GT(gain, 0);
        EXPECT_EQ(s.A, std::vector<int>{1});
        EXPECT_EQ(s.result.id, c.id);
        if (c.id == 1) {
            EXPECT_NEAR(s.result.gain, gain, 1e-9);
        }
    }
}

// Round 2 with the earlier RV "1111000000": both candidates split the RV's
// zero group {4..9} into {4,5} and {6..9} and agree on the RV's one group,
// so their gains are equal; their own K2 scores differ (8 vs 6 ones). The
// one whose own node scores higher wins the tie wherever it stands.
TEST(RvSearch, TieIsWonByHigherOwnK2) {
    const std::string rv = "1111000000";
    const std::string fv = "1100110000";
    const std::string balanced = "1111110000";
    const std::string skewed = "1111001111";
    const double gain = k2({rv, balanced}, fv) - k2({rv}, fv);
    ASSERT_NEAR(gain, k2({rv, skewed}, fv) - k2({rv}, fv), 1e-12);
    ASSERT_GT(k2({}, skewed), k2({}, balanced));
    const std::string dags =
        "DAG old\n0 --> 2\nDAG new\n0 --> 2\n1 --> 2\n***************************\n"
        "K2 Score (before add new RV) = " + num(k2({rv}, fv)) + "\nSearching the representative voxel\n";

    // balanced first: skewed takes over with an Id line of its own and no states line
    Search s = run({rv, balanced, skewed}, fv, {1}, 2, {2, 3});
    EXPECT_EQ(s.A, (std::vector<int>{2, 3}));
    EXPECT_EQ(s.result.id, 3);
    EXPECT_NEAR(s.result.gain, gain, 1e-9);
    EXPECT_EQ(s.out, dags + "Id=2 Diff=" + num(gain) + " K2=" + num(k2({}, balanced)) + "\n" + states(balanced) +
                         "Id=3 Diff=" + num(gain) + " K2=" + num(k2({}, skewed)) + "\n" +
                         "\nRV Id= 3, K2 Diff= " + num(gain) + ", K2= " + num(k2({}, skewed)) +
                         "\nThis representative pattern includes 1 voxels\n");

    // skewed first: it stays
    s = run({rv, skewed, balanced}, fv, {1}, 2, {2, 3});
    EXPECT_EQ(s.result.id, 2);
    EXPECT_EQ(s.out, dags + "Id=2 Diff=" + num(gain) + " K2=" + num(k2({}, skewed)) + "\n" + states(skewed) +
                         "\nRV Id= 2, K2 Diff= " + num(gain) + ", K2= " + num(k2({}, skewed)) +
                         "\nThis representative pattern includes 1 voxels\n");
}

// The pattern count covers the candidate set as given, the RV included;
// voxels outside V do not count.
TEST(RvSearch, PatternCountOverCandidateSet) {
    const std::string fv = "1111100000";
    Search s = run({"1111100000", "1111100000", "1111100000", "1111100001", "1111100000"}, fv, {}, 1,
                   {1, 2, 4, 5});
    EXPECT_EQ(s.result.id, 1);
    EXPECT_NE(s.out.find("\nThis representative pattern includes 3 voxels\n"), std::string::npos);
}

}  // namespace
