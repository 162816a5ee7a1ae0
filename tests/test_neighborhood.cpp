// Neighbourhood systems: the second-order lattice and the neighbour lists of
// "nbhd_system.zelta", with the refusal of damaged files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "neighborhood.h"
#include "test_util.h"

namespace {

using Nbhd = std::vector<std::vector<int>>;

// The neighbour indices of a list, without the reserved first members
// (which must all be 0).
std::vector<int> indices(const std::vector<int>& list)
{
    std::vector<int> out;
    EXPECT_EQ(list.size() % 2, 0u);
    for (size_t k = 0; k + 1 < list.size(); k += 2) {
        EXPECT_EQ(list[k], 0);
        out.push_back(list[k + 1]);
    }
    return out;
}

std::vector<int> ids_except(int n, int skip)
{
    std::vector<int> C;
    for (int id = 1; id <= n; id++)
        if (id != skip) C.push_back(id);
    return C;
}

TEST(LatticeNeighbourhood, FullOneSliceLattice)
{
    // 8 x 4 x 1, every voxel a node, RV = voxel 0 (id 1)
    Nbhd nbhd = {{7}};
    testing::internal::CaptureStdout();
    create_nbhd_system_kclustering(nbhd, 1, ids_except(32, 1), {8, 4, 1});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(nbhd.size(), 32u);
    // node 17 is voxel 18 (x = 2, y = 2)
    EXPECT_EQ(nbhd[17], (std::vector<int>{0, 9, 0, 17, 0, 25, 0, 10, 0, 26, 0, 11, 0, 19, 0, 27}));
    // the RV's list is last: the corner voxel 0 has its three in-plane neighbours
    EXPECT_EQ(indices(nbhd[31]), (std::vector<int>{8, 1, 9}));
    // corner voxel 31 (x = 7, y = 3) is node 30
    EXPECT_EQ(indices(nbhd[30]), (std::vector<int>{22, 30, 23}));
}

TEST(LatticeNeighbourhood, ThickLatticeAddsZNeighbours)
{
    // 3 x 3 x 3, RV = centre voxel 13 (id 14)
    Nbhd nbhd;
    create_nbhd_system_kclustering(nbhd, 14, ids_except(27, 14), {3, 3, 3});
    ASSERT_EQ(nbhd.size(), 27u);
    EXPECT_EQ(indices(nbhd[26]), (std::vector<int>{4, 9, 12, 15, 10, 16, 11, 14, 17, 22}));
    // corner voxel 0: three in-plane neighbours and one above
    EXPECT_EQ(indices(nbhd[0]), (std::vector<int>{3, 1, 4, 9}));
    // corner voxel 26 (top slice): one below and three in-plane
    EXPECT_EQ(indices(nbhd[25]), (std::vector<int>{17, 22, 25, 23}));
}

TEST(LatticeNeighbourhood, OnlyNodesAreNeighbours)
{
    // 8 x 4 x 1; RV voxel 18, candidates voxels 9, 27, 29
    Nbhd nbhd;
    create_nbhd_system_kclustering(nbhd, 19, {10, 28, 30}, {8, 4, 1});
    ASSERT_EQ(nbhd.size(), 4u);
    EXPECT_EQ(indices(nbhd[0]), (std::vector<int>{18}));
    EXPECT_EQ(indices(nbhd[1]), (std::vector<int>{18}));
    EXPECT_TRUE(nbhd[2].empty());  // no lattice neighbour of voxel 29 is a node
    EXPECT_EQ(indices(nbhd[3]), (std::vector<int>{9, 27}));
}

TEST(LatticeNeighbourhood, ListsFollowTheCandidateOrder)
{
    Nbhd nbhd;
    create_nbhd_system_kclustering(nbhd, 2, {3, 1}, {3, 1, 1});
    ASSERT_EQ(nbhd.size(), 3u);
    EXPECT_EQ(indices(nbhd[0]), (std::vector<int>{1}));  // voxel 2
    EXPECT_EQ(indices(nbhd[1]), (std::vector<int>{1}));  // voxel 0
    EXPECT_EQ(indices(nbhd[2]), (std::vector<int>{0, 2}));
}

// ---- file builder ---------------------------------------------------------

// 4 x 1 x 1 lattice; nodes: candidates ids 1, 2 and the RV id 4. Voxel id 3
// is no node: its record is read and dropped, and it is dropped from the
// lists. Repeats are kept. Line breaks carry no meaning.
const char* const kGoodFile = "3 2 3\n2\n2 1\n4 5 1 2\n3 4 4 1 2";

TEST(FileNeighbourhood, ReadsNodeRecordsAndDropsTheRest)
{
    zt::ScratchDir dir;
    zt::writeFile("nbhd_system.zelta", kGoodFile);
    Nbhd nbhd = {{5, 5}};
    testing::internal::CaptureStdout();
    create_nbhd_system_fromfile(nbhd, 4, {1, 2}, {4, 1, 1});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Total 4 voxels, 3 are used for clustering\n");
    ASSERT_EQ(nbhd.size(), 3u);
    EXPECT_EQ(nbhd[0], (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(nbhd[1], (std::vector<int>{0, 0, 0, 3}));
    EXPECT_EQ(nbhd[2], (std::vector<int>{0, 1}));
}

TEST(FileNeighbourhood, ReadOnlyFileIsAccepted)
{
    zt::ScratchDir dir;
    zt::writeFile("nbhd_system.zelta", kGoodFile);
    ASSERT_EQ(chmod("nbhd_system.zelta", 0444), 0);
    Nbhd nbhd;
    testing::internal::CaptureStdout();
    create_nbhd_system_fromfile(nbhd, 4, {1, 2}, {4, 1, 1});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(nbhd.size(), 3u);
}

TEST(FileNeighbourhood, SelfListingIsKeptAndRvListIsLast)
{
    zt::ScratchDir dir;
    // RV id 1 lists itself and id 3; id 3 lists id 1
    zt::writeFile("nbhd_system.zelta", "2 1 3  0  1 1  0");
    Nbhd nbhd;
    testing::internal::CaptureStdout();
    create_nbhd_system_fromfile(nbhd, 1, {3}, {2, 2, 1});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Total 4 voxels, 2 are used for clustering\n");
    ASSERT_EQ(nbhd.size(), 2u);
    EXPECT_EQ(nbhd[0], (std::vector<int>{0, 0}));
    EXPECT_EQ(nbhd[1], (std::vector<int>{0, 0, 0, 2}));
}

TEST(FileNeighbourhoodDeathTest, MissingFileEndsWithStatusOne)
{
    zt::ScratchDir dir;
    Nbhd nbhd;
    // the messages go to standard output; route it to the checked stream
    EXPECT_EXIT(
        {
            dup2(2, 1);
            create_nbhd_system_fromfile(nbhd, 4, {1, 2}, {4, 1, 1});
        },
        testing::ExitedWithCode(1),
        "^Total 4 voxels, 3 are used for clustering\nFile nhbd_system.zelta not exist\n$");
}

struct DamagedFile {
    const char* name;
    const char* content;
    const char* message;
};

void PrintTo(const DamagedFile& f, std::ostream* os) { *os << f.name; }

class FileNeighbourhoodRefusalDeathTest : public testing::TestWithParam<DamagedFile> {};

TEST_P(FileNeighbourhoodRefusalDeathTest, EndsWithMessageAndStatusOne)
{
    zt::ScratchDir dir;
    zt::writeFile("nbhd_system.zelta", GetParam().content);
    Nbhd nbhd;
    testing::internal::CaptureStdout();
    EXPECT_EXIT(create_nbhd_system_fromfile(nbhd, 4, {1, 2}, {4, 1, 1}),
                testing::ExitedWithCode(1),
                std::string("^Neighborhood file nbhd_system\\.zelta ") + GetParam().message + "\n$");
    testing::internal::GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileNeighbourhoodRefusalDeathTest,
    testing::Values(
        DamagedFile{"empty", "", "ends before the record of voxel 1 is complete"},
        DamagedFile{"recordsMissing", "1 2  2 1 4", "ends before the record of voxel 3 is complete"},
        DamagedFile{"idsMissing", "1 2  2 1 4  0  3 2", "ends before the record of voxel 4 is complete"},
        DamagedFile{"notANumber", "1 2  2 1 x  0  1 2",
                    "holds a value that is not a whole number in the record of voxel 2"},
        DamagedFile{"negativeCount", "-1  2 1 4  0  1 2",
                    "gives a negative neighbour count for voxel 1"},
        DamagedFile{"idZero", "2 0 2  1 1  0  0", "names voxel 0 in the record of voxel 1; voxel ids run from 1 to 4"},
        DamagedFile{"idAboveLatticeInDroppedRecord", "1 2  2 1 4  1 5  1 2",
                    "names voxel 5 in the record of voxel 3; voxel ids run from 1 to 4"},
        DamagedFile{"asymmetric", "1 2  0  0  0",
                    "is not symmetric: voxel 1 lists voxel 2, but voxel 2 does not list voxel 1"},
        DamagedFile{"asymmetricWithRv", "1 2  1 1  0  1 2",
                    "is not symmetric: voxel 4 lists voxel 2, but voxel 2 does not list voxel 4"}),
    [](const testing::TestParamInfo<DamagedFile>& info) { return std::string(info.param.name); });

TEST(FileNeighbourhood, AsymmetryThroughNonNodesIsNoFault)
{
    zt::ScratchDir dir;
    // voxel 3 (no node) lists voxels 1 and 4, which do not list it back
    zt::writeFile("nbhd_system.zelta", "1 2  2 1 4  2 1 4  1 2");
    Nbhd nbhd;
    testing::internal::CaptureStdout();
    create_nbhd_system_fromfile(nbhd, 4, {1, 2}, {4, 1, 1});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(nbhd.size(), 3u);
}

}  // namespace
