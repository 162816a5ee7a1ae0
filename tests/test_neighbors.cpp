// The ten-neighbour lattice system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbnSamples.h"

namespace {

// Checks the two forms of the ten-neighbour lookup against hand-worked lists and then against a
// separate enumeration of a whole lattice. The id form returns (0, index) pairs and leaves out
// positions that lie outside the lattice or are masked with '9', so its length varies. The state
// form returns ten characters, with '9' standing in for outside positions. Their orders differ:
// the id form puts the z + 1 neighbour last, the state form puts it second, right after z - 1.
std::vector<int> pairs(const std::vector<int>& indices) {
    std::vector<int> p;
    for (int u : indices) {
        p.push_back(0);
        p.push_back(u);
    }
    return p;
}

// A row whose entry u is a distinct printable character, so that the
// position read is visible in the result.
std::string labelledRow(int n) {
    // The characters run from 'A' to 'z' and so never equal the '9' used as filler. They repeat
    // after 58 entries, which matters only for the 60-voxel lattice below, where states are
    // counted and not compared.
    std::string row;
    for (int u = 0; u < n; ++u) row += static_cast<char>('A' + u % 58);
    return row;
}

// Independent enumeration: z-1, the in-plane block in (dx, dy) order, z+1.
std::vector<int> bruteForceIds(int v, int X, int Y, int Z, const std::string& mask) {
    // x runs fastest, then y, then z: on 8 x 4 x 1, voxel 18 is x = 2, y = 2, z = 0.
    int x = v % X, y = (v / X) % Y, z = v / (X * Y);
    std::vector<int> out;
    auto at = [&](int a, int b, int c) {
        // The coordinates are tested before the index is formed; otherwise x = -1 would turn into
        // the last voxel of the row before.
        if (a < 0 || a >= X || b < 0 || b >= Y || c < 0 || c >= Z) return;
        int u = a + X * (b + Y * c);
        if (mask[u] != '9') out.push_back(u);
    };
    at(x, y, z - 1);
    // dx is the outer loop, so neighbours come column by column: for voxel 18 first 9, 17, 25,
    // then 10, 26, then 11, 19, 27.
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            if (dx || dy) at(x + dx, y + dy, z);
    at(x, y, z + 1);
    return out;
}

}  // namespace

TEST(Neighbors, InteriorVoxelOfAFlatLattice) {
    std::string mask(32, '0');
    std::vector<int> n = {1, 2, 3};
    voxel_get_neighbor_id(n, 18, mask.data(), {8, 4, 1}, 2);
    EXPECT_EQ(n, pairs({9, 17, 25, 10, 26, 11, 19, 27}));
    // Masking voxel 17 removes its whole pair and leaves no gap in the list.
    mask[17] = '9';
    voxel_get_neighbor_id(n, 18, mask.data(), {8, 4, 1}, 2);
    EXPECT_EQ(n, pairs({9, 25, 10, 26, 11, 19, 27}));
}

TEST(Neighbors, CornerVoxelFillsOutsidePositions) {
    std::string mask(32, '0');
    std::vector<int> n;
    voxel_get_neighbor_id(n, 0, mask.data(), {8, 4, 1}, 2);
    EXPECT_EQ(n, pairs({8, 1, 9}));
    std::string row = labelledRow(33);
    std::vector<char> states = {'x'};
    voxel_get_neighbor(states, 0, row.data(), {8, 4, 1}, 2);
    // The six leading fillers are z - 1, z + 1, the three positions at x = -1, and the one at y =
    // -1 straight below. The seventh filler is x = 1, y = -1.
    EXPECT_EQ(std::string(states.begin(), states.end()),
              std::string("999999") + row[8] + '9' + row[1] + row[9]);
}

TEST(Neighbors, CentreOfACube) {
    std::string mask(27, '0');
    std::vector<int> n;
    voxel_get_neighbor_id(n, 13, mask.data(), {3, 3, 3}, 2);
    EXPECT_EQ(n, pairs({4, 9, 12, 15, 10, 16, 11, 14, 17, 22}));
    std::string row = labelledRow(27);
    std::vector<char> states;
    voxel_get_neighbor(states, 13, row.data(), {3, 3, 3}, 2);
    std::string expected;
    for (int u : {4, 22, 9, 12, 15, 10, 16, 11, 14, 17}) expected += row[u];
    EXPECT_EQ(std::string(states.begin(), states.end()), expected);
}

TEST(Neighbors, SingleVoxelLattice) {
    std::string mask = "0";
    std::vector<int> n = {5};
    voxel_get_neighbor_id(n, 0, mask.data(), {1, 1, 1}, 2);
    EXPECT_TRUE(n.empty());
    std::vector<char> states;
    voxel_get_neighbor(states, 0, mask.data(), {1, 1, 1}, 2);
    EXPECT_EQ(std::string(states.begin(), states.end()), std::string(10, '9'));
}

// Every voxel of an irregular lattice with a scattered mask, against the
// enumeration above; the state form agrees with the id form on inside
// positions.
TEST(Neighbors, AgreesWithBruteForceEverywhere) {
    const int X = 4, Y = 3, Z = 5;
    std::string mask(X * Y * Z, '0');
    // The mask also hits voxels whose own neighbours are asked for, such as 0 and 7; they still
    // get their lists.
    for (int u = 0; u < X * Y * Z; u += 7) mask[u] = '9';
    std::string row = labelledRow(X * Y * Z);
    for (int v = 0; v < X * Y * Z; ++v) {
        std::vector<int> n;
        voxel_get_neighbor_id(n, v, mask.data(), {X, Y, Z}, 2);
        EXPECT_EQ(n, pairs(bruteForceIds(v, X, Y, Z, mask))) << v;
        std::vector<char> states;
        voxel_get_neighbor(states, v, row.data(), {X, Y, Z}, 2);
        ASSERT_EQ(states.size(), 10u);
        std::string open(X * Y * Z, '0');
        // With nothing masked the enumeration yields every inside position. The state row holds no
        // '9', so its other characters must be equally many.
        std::vector<int> inside = bruteForceIds(v, X, Y, Z, open);
        int nInside = 0;
        for (char c : states) nInside += c != '9';
        EXPECT_EQ(nInside, static_cast<int>(inside.size())) << v;
    }
}

TEST(Neighbors, VoxelOffTheLattice) {
    // Valid voxels run from 0 to 7, so 8 and -1 are the nearest values outside on either side. The
    // id form then empties the list, and the state form returns ten fillers.
    std::string mask(8, '0');
    std::vector<int> n = {1};
    testing::internal::CaptureStderr();
    voxel_get_neighbor_id(n, 8, mask.data(), {2, 2, 2}, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "voxel_get_neighbor_id: voxel 8 is outside the lattice\n");
    EXPECT_TRUE(n.empty());
    std::vector<char> states;
    testing::internal::CaptureStderr();
    voxel_get_neighbor(states, -1, mask.data(), {2, 2, 2}, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "voxel_get_neighbor: voxel -1 is outside the lattice\n");
    EXPECT_EQ(std::string(states.begin(), states.end()), std::string(10, '9'));
}
