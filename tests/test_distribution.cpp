// Joint counts of node sets, voxel screening and the fv permutation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "dbnSamples.h"

namespace {

void fill(Samples& s, const std::vector<std::string>& rows) {
    s.setSize(static_cast<long>(rows.at(0).size()), static_cast<long>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = 0; j < rows[i].size(); ++j) s.setPoint(rows[i][j], j, i);
}

// A study of n subjects over a lattice of columns.size() x 1 x 1: voxel v
// holds columns[v], the fv node holds fv.
void study(Samples& s, const std::vector<std::string>& columns, const std::string& fv) {
    s.setSize(static_cast<long>(columns.size()) + 1, static_cast<long>(fv.size()));
    s.setXYZSiz({static_cast<int>(columns.size()), 1, 1});
    for (size_t v = 0; v < columns.size(); ++v)
        s.setOneNode(const_cast<char*>(columns[v].data()), static_cast<long>(v));
    s.setOneNode(const_cast<char*>(fv.data()), static_cast<long>(columns.size()));
}

}  // namespace

TEST(Distribution, CountsOneNode) {
    Samples s;
    study(s, {"11111111100000000000"}, "11111111110000000000");
    std::vector<double> counts = {5, 5, 5};
    s.getDistribution(counts, {0});
    EXPECT_EQ(counts, (std::vector<double>{11, 9}));
    s.getDistribution(counts, {0, 1});
    EXPECT_EQ(counts, (std::vector<double>{10, 0, 1, 9}));
}

// The first listed node runs fastest: index = s_0 + ns_0 * s_1.
TEST(Distribution, FirstListedNodeRunsFastest) {
    Samples s;
    fill(s, {"10", "01", "02", "12"});  // nodes A (2 states), B (3 states)
    s.setNs({2, 3});
    std::vector<double> counts;
    s.getDistribution(counts, {0, 1});
    EXPECT_EQ(counts, (std::vector<double>{0, 1, 1, 0, 1, 1}));
    s.getDistribution(counts, {1, 0});
    // [B, A]: index = B + 3 * A; (A=1,B=0) -> 3, (0,1) -> 1, (0,2) -> 2, (1,2) -> 5
    EXPECT_EQ(counts, (std::vector<double>{0, 1, 1, 1, 0, 1}));
    s.getDistribution(counts);
    EXPECT_EQ(counts, (std::vector<double>{0, 1, 1, 0, 1, 1}));
    s.getDistribution(counts, {1, 1});
    EXPECT_EQ(counts.size(), 9u);
    EXPECT_EQ(counts[0], 1);  // 0,0
    EXPECT_EQ(counts[4], 1);  // 1,1
    EXPECT_EQ(counts[8], 2);  // 2,2
}

TEST(Distribution, EmptyNodeListCountsEveryCase) {
    Samples s;
    fill(s, {"0", "1", "1"});
    std::vector<double> counts;
    s.getDistribution(counts, {});
    EXPECT_EQ(counts, (std::vector<double>{3}));
    Samples none(0, 4);
    none.getDistribution(counts);
    EXPECT_EQ(counts, (std::vector<double>{4}));
}

// States outside a node's range are reported and not counted; a node
// outside the matrix gives an empty table.
TEST(Distribution, RefusesStatesAndNodesOutsideTheTable) {
    Samples s;
    fill(s, {"0", "2", "1", "/"});
    std::vector<double> counts;
    testing::internal::CaptureStderr();
    s.getDistribution(counts, {0});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Samples::getDistribution: 2 cases hold states outside their nodes' ranges and "
              "were not counted\n");
    EXPECT_EQ(counts, (std::vector<double>{1, 1}));
    testing::internal::CaptureStderr();
    s.getDistribution(counts, {0, 1});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Samples::getDistribution: node 1 out of bound\n");
    EXPECT_TRUE(counts.empty());
}

TEST(PreThreshold, TypeZeroKeepsVoxelsActiveInSomeSubject) {
    Samples s;
    study(s, {"0100", "0000", "1111", "0001"}, "1100");
    std::vector<int> selected = {99};
    s.pre_threshold(selected, 0, 123.0);
    EXPECT_EQ(selected, (std::vector<int>{0, 2, 3}));
}

TEST(PreThreshold, TypeOneKeepsNormAtLeastTh) {
    Samples s;
    study(s, {"0100", "0000", "1111", "0111", "0220"}, "1100");
    std::vector<int> selected;
    s.pre_threshold(selected, 1, 0);
    EXPECT_EQ(selected, (std::vector<int>{0, 1, 2, 3, 4}));
    s.pre_threshold(selected, 1, 4);
    EXPECT_EQ(selected, (std::vector<int>{2, 4}));  // the norm sums states: 0220 -> 4
    s.pre_threshold(selected, 1, 3);
    EXPECT_EQ(selected, (std::vector<int>{2, 3, 4}));
    s.pre_threshold(selected, 1, 2.5);
    EXPECT_EQ(selected, (std::vector<int>{2, 3, 4}));
}

TEST(PreThreshold, TypeOneRefusesThOutsideZeroToCases) {
    struct Case {
        double th;
        std::string out;
    };
    for (const Case& c : std::vector<Case>{{-1, "Error: th MUST be greater than 0\n"},
                                           {-0.001, "Error: th MUST be greater than 0\n"},
                                           {5, "Error: th MUST be less than sample size\n"}}) {
        auto r = zt_child::runInChild([&] {
            Samples s;
            study(s, {"0100"}, "1100");
            std::vector<int> selected;
            s.pre_threshold(selected, 1, c.th);
        });
        EXPECT_EQ(r.status, 1) << c.th;
        EXPECT_EQ(r.out, c.out) << c.th;
        EXPECT_EQ(r.err, "") << c.th;
    }
}

// Agreement with the fv must exceed th; exactly th is dropped.
TEST(PreThreshold, TypeTwoKeepsAgreementAboveTh) {
    Samples s;
    //           agrees in: 4/4     2/4     3/4     0/4     2/4
    study(s, {"1100", "1001", "1101", "0011", "1111"}, "1100");
    std::vector<int> selected;
    s.pre_threshold(selected, 2, 0.5);
    EXPECT_EQ(selected, (std::vector<int>{0, 2}));
    s.pre_threshold(selected, 2, 0.75);
    EXPECT_EQ(selected, (std::vector<int>{0}));
    s.pre_threshold(selected, 2, -1);
    EXPECT_EQ(selected, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(PreThreshold, OtherTypesSelectNothing) {
    Samples s;
    study(s, {"1100", "1111"}, "1100");
    std::vector<int> selected = {1};
    s.pre_threshold(selected, 3, 0);
    EXPECT_TRUE(selected.empty());
    s.pre_threshold(selected, -1, 0);
    EXPECT_TRUE(selected.empty());
}

// Without a lattice there are no voxels; a lattice that leaves no fv node
// is reported by the column reader for type 2.
TEST(PreThreshold, MatrixWithoutFvNode) {
    Samples s;
    fill(s, {"11", "10"});
    std::vector<int> selected;
    s.pre_threshold(selected, 0, 0);
    EXPECT_TRUE(selected.empty());
    s.setXYZSiz({2, 1, 1});
    s.pre_threshold(selected, 0, 0);
    EXPECT_EQ(selected, (std::vector<int>{0, 1}));
    testing::internal::CaptureStderr();
    s.pre_threshold(selected, 2, 0.5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Samples::getOneNode: out of bound");
    EXPECT_TRUE(selected.empty());
}

// The new fv of case j is the old fv at the rank of key j among the keys
// unif(1000000000) drawn in case order; recomputed here from rand().
TEST(PermuteFv, FollowsTheRanksOfTheDrawnKeys) {
    const std::string fv = "1111100000112";
    Samples s;
    study(s, {"0101010101010", "1110001110001"}, fv);
    const std::string v0 = zt::columnOf(s, 0), v1 = zt::columnOf(s, 1);

    std::srand(12345);
    std::vector<int> keys;
    for (size_t j = 0; j < fv.size(); ++j) {
        long k = static_cast<long>(std::rand() / 2147483646.0 * 1000000000);
        keys.push_back(static_cast<int>(std::min(k, 999999999L)));
    }
    std::vector<int> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    std::string expected(fv.size(), '?');
    for (size_t j = 0; j < fv.size(); ++j)
        expected[j] = fv[std::lower_bound(sorted.begin(), sorted.end(), keys[j]) - sorted.begin()];
    int next = std::rand();

    std::srand(12345);
    s.permute_fv();
    EXPECT_EQ(zt::columnOf(s, 2), expected);
    EXPECT_EQ(std::rand(), next);  // one draw per case
    EXPECT_EQ(zt::columnOf(s, 0), v0);
    EXPECT_EQ(zt::columnOf(s, 1), v1);
    std::string a = zt::columnOf(s, 2), b = fv;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}
