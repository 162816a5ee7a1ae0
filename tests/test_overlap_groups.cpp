// Grouping of ensemble runs by the overlap of their regions, and the
// selection counts, on hand-made label fields.
#include <gtest/gtest.h>

#include <vector>

#include "overlapGroups.h"

namespace {

// A label field of `n` voxels, -1 everywhere but the given ranges
// [from, to) of each region in round order.
struct Range {
    // Half-open, so from == to gives a region without voxels, as {0, 0} in the Dice cases.
    int from, to;
};
std::vector<int> field(int n, const std::vector<Range>& regions) {
    std::vector<int> labels(static_cast<size_t>(n), -1);
    // A voxel claimed by two ranges keeps the later region's label. The writes are unchecked, so
    // each range must lie within [0, n).
    for (size_t r = 0; r < regions.size(); ++r)
        for (int v = regions[r].from; v < regions[r].to; ++v) labels[static_cast<size_t>(v)] = static_cast<int>(r) + 1;
    return labels;
}

TEST(OverlapGroups, DiceOfRegionsOfLabelFields) {
    // 2 |A n B| / (|A| + |B|) worked out by hand for the ranges
    struct Case {
        Range a, b;
        double dice;
    } cases[] = {
        {{0, 10}, {0, 10}, 1.0},
        {{0, 10}, {0, 8}, 2.0 * 8 / 18},
        {{0, 10}, {5, 15}, 0.5},
        {{0, 10}, {6, 16}, 0.4},
        {{0, 10}, {10, 20}, 0.0},
        {{0, 0}, {0, 0}, 1.0},
        {{0, 0}, {0, 4}, 0.0},
    };
    for (const auto& c : cases) {
        // The 20 voxels just hold the furthest range, {10, 20}. One round is asked for even when
        // the range is empty, so regions[0] exists there too.
        const RunRegions a = regions_of_labels(field(20, {c.a}), 1), b = regions_of_labels(field(20, {c.b}), 1);
        EXPECT_DOUBLE_EQ(region_dice(a.regions[0], b.regions[0]), c.dice) << c.b.from << " " << c.b.to;
    }
}

TEST(OverlapGroups, LabelsOutsideTheRoundsAreInNoRegion) {
    // With two rounds only the labels 1 and 2 count: voxels 1 and 5 carry 1, voxel 2 carries 2,
    // and the 3 at voxel 3 is dropped like -9, -1 and 0.
    const RunRegions run = regions_of_labels({-9, 1, 2, 3, -1, 1, 0}, 2);
    ASSERT_EQ(run.regions.size(), 2u);
    EXPECT_EQ(run.regions[0], (std::vector<long>{1, 5}));
    EXPECT_EQ(run.regions[1], (std::vector<long>{2}));
}

TEST(OverlapGroups, GreedyByFirstMemberRoundByRound) {
    struct Case {
        const char* what;
        std::vector<std::vector<Range>> runs;
        std::vector<std::vector<int>> groups;
    } cases[] = {
        {"Dice 0.89 and exactly 0.5 agree, 0.4 does not",
         {{{0, 10}}, {{0, 8}}, {{5, 15}}, {{6, 16}}},
         {{0, 1, 2}, {3}}},
        {"a different number of regions never agrees",
         {{{0, 10}}, {{0, 10}, {20, 25}}, {{0, 10}}},
         {{0, 2}, {1}}},
        {"regions are paired by round, not matched freely",
         {{{0, 5}, {10, 15}}, {{10, 15}, {0, 5}}, {{0, 5}, {11, 15}}},
         {{0, 2}, {1}}},
        {"every round must agree",
         {{{0, 10}, {20, 30}}, {{0, 10}, {26, 36}}},
         {{0}, {1}}},
        // 1 agrees with 0 (Dice 0.6) and 2 with 1 (0.6), 2 not with 0 (0.2)
        {"a run joins by the group's first member only",
         {{{0, 10}}, {{4, 14}}, {{8, 18}}, {{9, 19}}},
         {{0, 1}, {2, 3}}},
        {"runs without a region agree",
         {{}, {{0, 10}}, {}},
         {{0, 2}, {1}}},
    };
    for (const auto& c : cases) {
        std::vector<RunRegions> runs;
        // The number of ranges is the number of rounds, so a run written {} has no region at all.
        // The 40 voxels must cover the furthest end, 36.
        for (const auto& r : c.runs) runs.push_back(regions_of_labels(field(40, r), static_cast<int>(r.size())));
        // In the first-member case run 3 shares one voxel with run 0 (Dice 0.1) and nine with run
        // 2 (0.9), so it joins the group that run 2 opened.
        EXPECT_EQ(group_by_overlap(runs), c.groups) << c.what;
    }
    EXPECT_TRUE(group_by_overlap({}).empty());
}

TEST(OverlapGroups, SelectionShareCountsEveryRegionOfEveryRun) {
    SelectionCounts counts(4);
    // Before a run is added the shares are 0, not the NaN of 0 / 0.
    EXPECT_EQ(counts.share(), (std::vector<float>{0, 0, 0, 0}));
    counts.add({1, 2, -1, -9});
    counts.add({1, -1, -1, -9});
    counts.add({3, -1, 0, -9});
    const std::vector<float> share = counts.share();
    // Voxel 0 is in a region of all three runs, whatever its round, so 3 / 3; voxel 1 is in one of
    // three. Vector equality is exact, hence the third rounded from double.
    EXPECT_EQ(share, (std::vector<float>{1.0f, static_cast<float>(1.0 / 3), 0.0f, 0.0f}));
}

}  // namespace
