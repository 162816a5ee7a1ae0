// Grouping of resamples by where their regions lie rather than by their RV
// ids, and the per-voxel selection frequency over all resamples. On a
// whole-brain study nearly every resample finds its own RVs, so grouping by
// identical RV sets leaves one run per model; grouping by overlap counts
// resamples that found the same regions as one model.
//
// Agreement. Resamples a and b agree when they hold the same number of
// regions and, for every round r, Dice(region r of a, region r of b) >= 0.5,
// where Dice(A, B) = 2 |A n B| / (|A| + |B|) over voxel sets (two empty
// regions have Dice 1). Regions are paired by round, not matched freely:
// the consensus vote counts region number k over the mode's runs, so region
// k must be the same region in every run of a model. Two resamples without
// any region agree.
//
// Groups. Greedy in resample order: each resample joins the first group
// whose first member it agrees with, or starts a new group. Agreement is not
// transitive, so every member agrees with its group's first member, not
// necessarily with the others. Groups come in order of first appearance,
// each listing its runs in ascending order, as group_models gives them, so
// that mode_model and the rest of the ensemble apply unchanged.
//
// Selection frequency. Per voxel, the share (0 to 1) of all R resamples in
// whose label field the voxel lies in some region (label >= 1):
// "selection_frequency_zeltael.nii", 32-bit float, on the study's grid.
#ifndef ZELTA_OVERLAP_GROUPS_H
#define ZELTA_OVERLAP_GROUPS_H

#include <vector>

#include "imageGeometry.h"

// The regions of one resample: regions[r-1] holds the ascending voxel
// indices (0-based) labelled r, for r = 1 .. nRegions. Labels outside
// 1 .. nRegions are in no region.
struct RunRegions {
    std::vector<std::vector<long>> regions;
};

RunRegions regions_of_labels(const std::vector<int>& labels, int nRegions);

// 2 |a n b| / (|a| + |b|) of two ascending index lists; 1 when both are empty.
double region_dice(const std::vector<long>& a, const std::vector<long>& b);

constexpr double kAgreementDice = 0.5;

bool runs_agree(const RunRegions& a, const RunRegions& b);

// Per group in order of first appearance, the indices of its runs.
std::vector<std::vector<int>> group_by_overlap(const std::vector<RunRegions>& runs);

// Counts, per voxel, the runs holding it in a region.
struct SelectionCounts {
    long nVoxels = 0;
    int nRuns = 0;
    std::vector<int> counts;

    explicit SelectionCounts(long voxels);
    void add(const std::vector<int>& labels);
    // counts / runs per voxel (0 everywhere when no run was added).
    std::vector<float> share() const;
};

// "selection_frequency_zeltael.nii" of an X x Y x Z lattice.
void write_selection_frequency(const std::vector<int>& xyz, const std::vector<float>& share,
                               const ImageGeometry& geometry);

#endif
