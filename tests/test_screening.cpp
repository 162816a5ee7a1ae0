// The whole-lattice passes over the study matrix: the voxel screening
// (column sums gathered row by row over worker ranges) and the similarity
// map (popcount of packed two-state columns, the byte cells otherwise), on
// matrices wide enough to be split between workers, against column sums
// counted here cell by cell.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dbnBitColumns.h"
#include "dbnSamples.h"
#include "dbnThreads.h"
#include "kclustering.h"

namespace {

constexpr int kX = 50, kY = 40, kZ = 21;  // 42,000 voxels, then the fv
constexpr long kCases = 71;

// Sparse lesions ('1'), a few cells of a third state ('2') in every 97th
// voxel, and a fv column of '0'/'1'.
void random_study(Samples& s, unsigned seed)
{
    const long nVoxels = static_cast<long>(kX) * kY * kZ;
    s.setSize(nVoxels + 1, kCases);
    s.setXYZSiz({kX, kY, kZ});
    std::mt19937 gen(seed);
    for (long i = 0; i < kCases; i++) {
        for (long v = 0; v < nVoxels; v++) {
            char c = gen() % 23 == 0 ? '1' : '0';
            if (v % 97 == 5 && gen() % 4 == 0) c = '2';
            s.setPoint(c, v, i);
        }
        s.setPoint(gen() % 3 == 0 ? '1' : '0', nVoxels, i);
    }
}

long cell_sum(Samples& s, long v, int type)
{
    long sum = 0;
    char c = 0, fv = 0;
    for (long i = 0; i < s.nCases; i++) {
        s.getPoint(c, v, i);
        s.getPoint(fv, s.nNodes - 1, i);
        sum += type == 2 ? (c == fv ? 1 : 0) : std::abs(c - '0');
    }
    return sum;
}

TEST(Screening, EveryTypeKeepsTheVoxelsOfItsColumnSumsOnAnyThreadCount)
{
    Samples s;
    random_study(s, 11);
    const long nVoxels = s.nNodes - 1;
    struct Rule { int type; double th; };
    for (Rule rule : {Rule{0, 0}, Rule{1, 4}, Rule{1, 3.5}, Rule{2, 0.6}, Rule{2, 0.66}}) {
        std::vector<int> expected;
        for (long v = 0; v < nVoxels; v++) {
            const long sum = cell_sum(s, v, rule.type);
            bool keep = rule.type == 0   ? sum != 0
                        : rule.type == 1 ? sum >= rule.th
                                         : std::fabs(static_cast<double>(sum) / kCases) > rule.th;
            if (keep) expected.push_back(static_cast<int>(v));
        }
        ASSERT_FALSE(expected.empty()) << "type " << rule.type << " th " << rule.th;
        ASSERT_LT(expected.size(), static_cast<size_t>(nVoxels));
        for (int threads : {1, 4}) {
            set_thread_count(threads);
            std::vector<int> selected = {-1};
            s.pre_threshold(selected, rule.type, rule.th);
            EXPECT_EQ(selected, expected) << "type " << rule.type << " th " << rule.th << ", "
                                          << threads << " threads";
        }
        set_thread_count(0);
    }
}

// 1 - sum_i (c_i - r_i)^2 / S over the cells of voxel ids a and b.
double similarity(Samples& s, int a, int b)
{
    long sum = 0;
    char x = 0, y = 0;
    for (long i = 0; i < s.nCases; i++) {
        s.getPoint(x, a - 1, i);
        s.getPoint(y, b - 1, i);
        sum += (x - y) * (x - y);
    }
    return 1.0 - static_cast<double>(sum) / static_cast<double>(s.nCases);
}

TEST(SimilarityMapColumns, PackedTwoStateColumnsGiveTheCellFormula)
{
    Samples s;
    random_study(s, 12);
    std::vector<int> C;
    for (int id = 1; id <= static_cast<int>(s.nNodes - 1); id += 3) C.push_back(id);
    // the packed set leaves some candidates out: those are read from the cells
    std::vector<int> packedNodes;
    for (int id : C)
        if (id % 5 != 0) packedNodes.push_back(id - 1);
    // RVs: a two-state voxel and a voxel with a third state
    int twoStateRv = 0, threeStateRv = 0;
    for (int id : C) {
        bool third = false;
        char c = 0;
        for (long i = 0; i < s.nCases; i++) {
            s.getPoint(c, id - 1, i);
            third = third || c == '2';
        }
        if (third && !threeStateRv && id % 5 != 0) threeStateRv = id;
        if (!third && cell_sum(s, id - 1, 0) > 2 && !twoStateRv && id % 5 != 0) twoStateRv = id;
    }
    ASSERT_TRUE(twoStateRv && threeStateRv);
    packedNodes.push_back(twoStateRv - 1);
    packedNodes.push_back(threeStateRv - 1);
    BitColumns columns;
    columns.build(s, packedNodes);

    for (int rv : {twoStateRv, threeStateRv}) {
        std::vector<int> cands;
        for (int id : C)
            if (id != rv) cands.push_back(id);
        std::vector<double> expected;
        for (int id : cands) expected.push_back(similarity(s, id, rv));
        expected.push_back(1.0);
        for (int threads : {1, 4}) {
            set_thread_count(threads);
            std::vector<double> got;
            compute_smap_kclustering(got, rv, cands, s, &columns);
            EXPECT_EQ(got, expected) << "RV " << rv << ", " << threads << " threads";
        }
        set_thread_count(0);
    }
}

TEST(SimilarityMapColumns, AVoxelOutsideTheMatrixRepeatsThePreviousValue)
{
    Samples s;
    random_study(s, 13);
    const int outside = static_cast<int>(s.nNodes) + 7;
    const int rv = 10;
    std::vector<int> C = {outside, 3, 4, outside, 0, 8};
    std::vector<int> packed = {2, 3, 7, rv - 1};
    BitColumns columns;
    columns.build(s, packed);
    // before any candidate inside: the value of an all-'0' column
    long rvSum = cell_sum(s, rv - 1, 0);
    const double zeros = 1.0 - static_cast<double>(rvSum) / kCases;
    const double v3 = similarity(s, 3, rv), v4 = similarity(s, 4, rv), v8 = similarity(s, 8, rv);
    std::vector<double> got;
    testing::internal::CaptureStderr();
    compute_smap_kclustering(got, rv, C, s, &columns);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, (std::vector<double>{zeros, v3, v4, v4, v4, v8, 1.0}));
    EXPECT_NE(err.find("out of bound"), std::string::npos);
}

}  // namespace
