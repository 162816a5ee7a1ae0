/*
 * Turns the label fields of many runs into one. Runs are grouped by their RV sets and the largest
 * group is picked; label fields are added to a vote table one run at a time, and the table then
 * yields a label and a percentage per voxel, which are written as images.
 */
#include "consensus.h"

#include <algorithm>

#include "niftiWriter.h"

std::vector<std::vector<int>> group_models(const std::vector<std::vector<int>>& runs) {
    std::vector<std::vector<int>> keys;
    for (const auto& r : runs) {
        // Sorting a copy makes the order of the ids irrelevant: {5, 2} and {2, 5} both get the key
        // {2, 5}, while runs stays unchanged.
        std::vector<int> k = r;
        std::sort(k.begin(), k.end());
        keys.push_back(k);
    }
    std::vector<std::vector<int>> models;
    std::vector<bool> assigned(runs.size(), false);
    for (size_t i = 0; i < runs.size(); ++i) {
        if (assigned[i]) continue;
        std::vector<int> members;
        // Starting at i puts run i first, so members[0] is the model's earliest run.
        for (size_t j = i; j < runs.size(); ++j) {
            if (!assigned[j] && keys[j] == keys[i]) {
                assigned[j] = true;
                members.push_back(static_cast<int>(j));
            }
        }
        models.push_back(members);
    }
    return models;
}

// An empty list also gives 0, which is then no valid index, so the caller has to check for it.
int mode_model(const std::vector<std::vector<int>>& models) {
    int best = 0;
    for (size_t i = 1; i < models.size(); ++i)
        if (models[i].size() > models[best].size()) best = static_cast<int>(i);
    return best;
}

VoteTable::VoteTable(int regions, long voxels)
    : nRegions(regions), nVoxels(voxels),
      counts(static_cast<size_t>(voxels) * static_cast<size_t>(regions + 1), 0) {}

void VoteTable::add(const std::vector<int>& labels) {
    const size_t width = static_cast<size_t>(nRegions) + 1;
    for (long v = 0; v < nVoxels && v < static_cast<long>(labels.size()); ++v) {
        int k = labels[v] >= 1 ? labels[v] : 0;
        if (k > nRegions) k = 0;  // cannot happen within one model
        // With 2 regions the width is 3, and voxel 4 in region 1 is counted at 4 * 3 + 1 = 13.
        ++counts[static_cast<size_t>(v) * width + static_cast<size_t>(k)];
    }
    ++nRuns;
}

void VoteTable::consensus(std::vector<int>& labels, std::vector<float>& percent) const {
    labels.assign(static_cast<size_t>(nVoxels), 0);
    percent.assign(static_cast<size_t>(nVoxels), 0.0f);
    const size_t width = static_cast<size_t>(nRegions) + 1;
    for (long v = 0; v < nVoxels; ++v) {
        const int* c = &counts[static_cast<size_t>(v) * width];
        int best = 0;
        for (int k = 1; k <= nRegions; ++k)
            if (c[k] > c[best]) best = k;
        labels[v] = best;
        // The inner cast drops the fraction: 2 votes of 3 runs give 66.67, stored as 66. Before
        // any run is added all counters are 0, so best stays 0 and the division is not reached.
        if (best != 0) percent[v] = static_cast<float>(static_cast<int>(100.0 / nRuns * c[best]));
    }
}

void write_consensus_images(const std::vector<int>& xyz, const std::vector<int>& labels,
                            const std::vector<float>& percent, const ImageGeometry& geometry) {
    std::vector<unsigned char> bytes(labels.begin(), labels.end());
    writeNiftiFile("label_field_zeltael.hdr", "label_field_zeltael.img", bytes.data(),
                   "NIFTI_TYPE_UINT8", xyz[0], xyz[1], xyz[2], 1, geometry);
    writeNiftiFile("label_field_zeltael.nii", "label_field_zeltael.nii", bytes.data(),
                   "NIFTI_TYPE_UINT8", xyz[0], xyz[1], xyz[2], 1, geometry);
    writeNiftiFile("prob_map_zeltael.hdr", "prob_map_zeltael.img", percent.data(),
                   "NIFTI_TYPE_FLOAT32", xyz[0], xyz[1], xyz[2], 1, geometry);
    writeNiftiFile("prob_map_zeltael.nii", "prob_map_zeltael.nii", percent.data(),
                   "NIFTI_TYPE_FLOAT32", xyz[0], xyz[1], xyz[2], 1, geometry);
}
