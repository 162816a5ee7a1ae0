/*
 * Turns each resample's label field into sorted voxel lists per region, compares resamples round
 * by round through the overlap of those lists, and collects agreeing ones into groups. Separately,
 * label fields are accumulated into per-voxel counts, which become a share of the runs and then an
 * image.
 */
#include "overlapGroups.h"

#include "niftiWriter.h"

RunRegions regions_of_labels(const std::vector<int>& labels, int nRegions) {
    RunRegions run;
    // A zero or negative count gives a run without regions.
    run.regions.resize(static_cast<size_t>(nRegions > 0 ? nRegions : 0));
    // Scanning voxels upwards leaves every region's list ascending, which the merge in region_dice
    // relies on.
    for (size_t v = 0; v < labels.size(); ++v) {
        const int k = labels[v];
        if (k >= 1 && k <= nRegions) run.regions[static_cast<size_t>(k - 1)].push_back(static_cast<long>(v));
    }
    return run;
}

double region_dice(const std::vector<long>& a, const std::vector<long>& b) {
    // Two empty lists would otherwise divide 0 by 0.
    if (a.empty() && b.empty()) return 1.0;
    size_t i = 0, j = 0, common = 0;
    // Merge walk over both sorted lists: {2,5,9} against {5,9,11,12} meets at 5 and 9, giving
    // 2*2/(3+4) = 0.571, enough to agree.
    while (i < a.size() && j < b.size()) {
        if (a[i] < b[j]) {
            ++i;
        } else if (b[j] < a[i]) {
            ++j;
        } else {
            ++common;
            ++i;
            ++j;
        }
    }
    return 2.0 * static_cast<double>(common) / static_cast<double>(a.size() + b.size());
}

bool runs_agree(const RunRegions& a, const RunRegions& b) {
    if (a.regions.size() != b.regions.size()) return false;
    for (size_t r = 0; r < a.regions.size(); ++r)
        if (region_dice(a.regions[r], b.regions[r]) < kAgreementDice) return false;
    return true;
}

std::vector<std::vector<int>> group_by_overlap(const std::vector<RunRegions>& runs) {
    std::vector<std::vector<int>> groups;
    for (size_t m = 0; m < runs.size(); ++m) {
        bool joined = false;
        for (auto& g : groups) {
            // Only the group's first member is compared, and the break keeps a run out of later
            // groups it would also match.
            if (runs_agree(runs[static_cast<size_t>(g[0])], runs[m])) {
                g.push_back(static_cast<int>(m));
                joined = true;
                break;
            }
        }
        if (!joined) groups.push_back({static_cast<int>(m)});
    }
    return groups;
}

SelectionCounts::SelectionCounts(long voxels) : nVoxels(voxels), counts(static_cast<size_t>(voxels), 0) {}

void SelectionCounts::add(const std::vector<int>& labels) {
    // Voxels beyond a shorter label field count as unselected, yet the run still enters the
    // denominator.
    for (long v = 0; v < nVoxels && v < static_cast<long>(labels.size()); ++v)
        if (labels[static_cast<size_t>(v)] >= 1) ++counts[static_cast<size_t>(v)];
    ++nRuns;
}

std::vector<float> SelectionCounts::share() const {
    std::vector<float> out(static_cast<size_t>(nVoxels), 0.0f);
    if (nRuns == 0) return out;
    for (long v = 0; v < nVoxels; ++v)
        out[static_cast<size_t>(v)] =
            static_cast<float>(static_cast<double>(counts[static_cast<size_t>(v)]) / nRuns);
    return out;
}

void write_selection_frequency(const std::vector<int>& xyz, const std::vector<float>& share,
                               const ImageGeometry& geometry) {
    writeNiftiFile("selection_frequency_zeltael.nii", "selection_frequency_zeltael.nii", share.data(),
                   "NIFTI_TYPE_FLOAT32", xyz[0], xyz[1], xyz[2], 1, geometry);
}
