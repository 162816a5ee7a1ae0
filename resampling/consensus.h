// The consensus of the resamples: runs grouped into models by their RV
// sets, the most frequent model (the mode), the per-voxel vote of the
// mode's runs, and the consensus label field and probability map it gives.
#ifndef ZELTA_CONSENSUS_H
#define ZELTA_CONSENSUS_H

#include <vector>

#include "imageGeometry.h"

// Runs holding the same set of RV ids (in any order) are one model.
// Returns, per model in order of first appearance, the indices of its runs.
std::vector<std::vector<int>> group_models(const std::vector<std::vector<int>>& runs);

// Index into `models` of the most frequent model, the first among ties.
int mode_model(const std::vector<std::vector<int>>& models);

// Per-voxel vote counters of the mode's runs: counter 0 counts the runs in
// which the voxel is in no region, counter k those in which it is in region k.
struct VoteTable {
    int nRegions = 0;
    long nVoxels = 0;
    int nRuns = 0;
    std::vector<int> counts;  // nVoxels x (nRegions + 1), voxel-major

    VoteTable(int nRegions, long nVoxels);
    // One run's label field (-9, -1 or the region number per voxel).
    void add(const std::vector<int>& labels);
    // Per voxel the label with the most votes (the lowest among ties, so 0
    // wins a tie with any region) and its probability as a whole
    // percentage, (int)(100.0 / runs * votes), 0 for label 0.
    void consensus(std::vector<int>& labels, std::vector<float>& percent) const;
};

// The consensus label field "label_field_zeltael.{hdr,img,nii}" (8-bit)
// and probability map "prob_map_zeltael.{hdr,img,nii}" (32-bit float) of an
// X x Y x Z lattice, placed in the world as the study's images are.
void write_consensus_images(const std::vector<int>& xyz, const std::vector<int>& labels,
                            const std::vector<float>& percent, const ImageGeometry& geometry);

#endif
