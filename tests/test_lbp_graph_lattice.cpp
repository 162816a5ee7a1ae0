// The message graph of the lattice system made straight from the lattice:
// the very graph the neighbour lists give (every array, in every layout
// detail), on hand-checked fields, on random node sets of lattices of every
// thinness in any node order, and at any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dbnThreads.h"
#include "lbpGraph.h"
#include "neighborhood.h"

namespace {

template <class A>
std::vector<long> as_longs(const A& a)
{
    return std::vector<long>(a.begin(), a.end());
}

void expect_same_graph(const LbpGraph& a, const LbpGraph& b, const std::string& what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(a.nodes, b.nodes);
    EXPECT_EQ(a.lists, b.lists);
    EXPECT_EQ(a.slots, b.slots);
    EXPECT_EQ(a.valid, b.valid);
    EXPECT_EQ(a.push, b.push);
    EXPECT_EQ(a.laneGroups, b.laneGroups);
    EXPECT_EQ(as_longs(a.offset), as_longs(b.offset));
    EXPECT_EQ(as_longs(a.source), as_longs(b.source));
    EXPECT_EQ(as_longs(a.lanes), as_longs(b.lanes));
    EXPECT_EQ(as_longs(a.unit), as_longs(b.unit));
    EXPECT_EQ(as_longs(a.lane), as_longs(b.lane));
    EXPECT_EQ(as_longs(a.destUnit), as_longs(b.destUnit));
    EXPECT_EQ(as_longs(a.destLane), as_longs(b.destLane));
    EXPECT_EQ(a.unanswered, b.unanswered);
    EXPECT_EQ(a.blockGroups, b.blockGroups);
    EXPECT_EQ(a.blockRest, b.blockRest);
    EXPECT_EQ(a.blockLinkStart, b.blockLinkStart);
    EXPECT_EQ(a.blockLinks, b.blockLinks);
}

LbpGraph from_lists(int R, const std::vector<int>& C, const std::vector<int>& xyz)
{
    std::vector<std::vector<int>> nbhd;
    create_nbhd_system_kclustering(nbhd, R, C, xyz);
    return build_lbp_graph(R, C, nbhd, xyz);
}

// Worked out by hand from the ten-neighbour order (z-1, in-plane x-1 / x /
// x+1 with y-1 before y+1, z+1).
TEST(LatticeLbpGraph, HandCheckedFields)
{
    // 3 x 1 x 1, nodes at voxels 0, 2 and the RV at 1: lists {1}, {1}, {0, 2}
    const LbpGraph row = build_lattice_lbp_graph(2, {1, 3}, {3, 1, 1});
    ASSERT_TRUE(row.valid);
    EXPECT_TRUE(row.push);
    EXPECT_EQ(row.slots, 4);
    EXPECT_EQ(as_longs(row.offset), (std::vector<long>{0, 1, 2, 4}));
    EXPECT_EQ(as_longs(row.source), (std::vector<long>{2, 3, 0, 1}));
    EXPECT_EQ(row.laneGroups, 0);
    EXPECT_EQ(as_longs(row.lanes), (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(as_longs(row.unit), (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(as_longs(row.lane), (std::vector<long>{4, 4, 4}));
    EXPECT_EQ(as_longs(row.destUnit), (std::vector<long>{2, 3, 0, 1}));
    EXPECT_EQ(as_longs(row.destLane), (std::vector<long>{4, 4, 4, 4}));
    EXPECT_TRUE(row.unanswered.empty());

    // 2 x 2 x 1, every voxel a node (node m at voxel m): lists {2, 1, 3},
    // {0, 2, 3}, {0, 1, 3}, {0, 2, 1}; one lane group of degree 3
    const LbpGraph square = build_lattice_lbp_graph(4, {1, 2, 3}, {2, 2, 1});
    ASSERT_TRUE(square.valid);
    EXPECT_TRUE(square.push);
    EXPECT_EQ(as_longs(square.offset), (std::vector<long>{0, 3, 6, 9, 12}));
    EXPECT_EQ(as_longs(square.source), (std::vector<long>{6, 3, 9, 1, 7, 11, 0, 4, 10, 2, 8, 5}));
    EXPECT_EQ(square.laneGroups, 1);
    EXPECT_EQ(as_longs(square.lanes), (std::vector<long>{0, 1, 2, 3}));
    EXPECT_EQ(as_longs(square.unit), (std::vector<long>{0, 0, 0, 0}));
    EXPECT_EQ(as_longs(square.lane), (std::vector<long>{0, 1, 2, 3}));
    EXPECT_EQ(as_longs(square.destUnit), (std::vector<long>{0, 0, 0, 4, 4, 8, 0, 4, 4, 8, 8, 8}));
    EXPECT_EQ(as_longs(square.destLane), (std::vector<long>{2, 1, 3, 0, 2, 3, 0, 1, 3, 0, 2, 1}));
}

// Random node sets: a share of the lattice's voxels, the RV among them, the
// candidates sorted or shuffled.
TEST(LatticeLbpGraph, EqualsTheGraphOfTheListsOnRandomFields)
{
    const std::vector<std::vector<int>> lattices = {
        {1, 1, 1}, {1, 1, 9}, {7, 1, 1}, {1, 6, 1}, {5, 4, 1}, {1, 5, 6},
        {6, 1, 5}, {2, 2, 2}, {9, 8, 7}, {23, 19, 11}, {40, 30, 12}};
    std::mt19937 gen(11);
    for (const std::vector<int>& xyz : lattices)
        for (int share : {100, 85, 50, 15})
            for (bool shuffled : {false, true}) {
                const int nVoxels = xyz[0] * xyz[1] * xyz[2];
                const int R = 1 + static_cast<int>(gen() % static_cast<unsigned>(nVoxels));
                std::vector<int> C;
                for (int id = 1; id <= nVoxels; id++)
                    if (id != R && static_cast<int>(gen() % 100) < share) C.push_back(id);
                if (shuffled) std::shuffle(C.begin(), C.end(), gen);
                const std::string what = std::to_string(xyz[0]) + "x" + std::to_string(xyz[1]) + "x" +
                                         std::to_string(xyz[2]) + " share " + std::to_string(share) +
                                         (shuffled ? " shuffled" : " sorted");
                set_thread_count(1);
                const LbpGraph expected = from_lists(R, C, xyz);
                for (int threads : {1, 2, 3, 7}) {
                    set_thread_count(threads);
                    expect_same_graph(build_lattice_lbp_graph(R, C, xyz), expected,
                                      what + ", " + std::to_string(threads) + " threads");
                }
            }
    set_thread_count(0);
}

// Large enough for blocks on several threads to meet mid-row and mid-plane.
TEST(LatticeLbpGraph, EqualsTheGraphOfTheListsAcrossBlocks)
{
    const std::vector<int> xyz = {61, 53, 17};
    const int nVoxels = xyz[0] * xyz[1] * xyz[2];
    std::mt19937 gen(12);
    const int R = nVoxels / 2;
    std::vector<int> C;
    for (int id = 1; id <= nVoxels; id++)
        if (id != R && gen() % 10 < 7) C.push_back(id);
    set_thread_count(1);
    const LbpGraph expected = from_lists(R, C, xyz);
    EXPECT_GT(expected.laneGroups, 0);
    for (int threads : {1, 2, 5, 16}) {
        set_thread_count(threads);
        expect_same_graph(build_lattice_lbp_graph(R, C, xyz), expected,
                          std::to_string(threads) + " threads");
    }
    set_thread_count(0);
}

// Two nodes of one voxel (a candidate twice, or the RV among the
// candidates): one message feeds two slots, and the graph is that of the
// lists, without the push layout.
TEST(LatticeLbpGraph, NodesSharingAVoxelGiveTheGraphOfTheLists)
{
    const std::vector<int> xyz = {9, 7, 4};
    const std::vector<std::vector<int>> sets = {{3, 10, 11, 12, 20, 10, 30, 44}, {5, 6, 7, 14, 15}};
    for (int R : {13, 6}) {
        const std::vector<int>& C = sets[R == 13 ? 0 : 1];
        const LbpGraph expected = from_lists(R, C, xyz);
        EXPECT_FALSE(expected.push);
        for (int threads : {1, 3}) {
            set_thread_count(threads);
            expect_same_graph(build_lattice_lbp_graph(R, C, xyz), expected,
                              "RV " + std::to_string(R) + ", " + std::to_string(threads) + " threads");
        }
    }
    set_thread_count(0);
}

TEST(LatticeLbpGraph, ANodeOffTheLatticeEndsTheProgramAsTheListsDo)
{
    EXPECT_EXIT(build_lattice_lbp_graph(2, {1, 25}, {4, 3, 2}), testing::ExitedWithCode(1),
                "voxel id 25 is outside 1..24");
    EXPECT_EXIT(build_lattice_lbp_graph(0, {1, 2}, {4, 3, 2}), testing::ExitedWithCode(1),
                "voxel id 0 is outside 1..24");
}

}  // namespace
