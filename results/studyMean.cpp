/*
 * Adds up each voxel's state as an integer over the cases, one record at a time, then divides once
 * per voxel; the volume form passes that mean on with the study's sizes and geometry.
 */
#include "studyMean.h"

std::vector<float> study_mean_lesion(const Samples& study) {
    const long voxels = static_cast<long>(study.xSiz) * study.ySiz * study.zSiz;
    std::vector<long> total(static_cast<size_t>(voxels), 0);
    std::vector<char> scratch;
    for (long s = 0; s < study.nCases; ++s) {
        const char* record = study.rowCells(s, scratch);
        // Cells are digit characters, so '1' - '0' adds 1.
        for (long v = 0; v < voxels; ++v) total[static_cast<size_t>(v)] += record[v] - '0';
    }
    std::vector<float> mean(static_cast<size_t>(voxels), 0.0f);
    if (study.nCases > 0)
        for (long v = 0; v < voxels; ++v)
            mean[static_cast<size_t>(v)] =
                static_cast<float>(static_cast<double>(total[static_cast<size_t>(v)]) / study.nCases);
    return mean;
}

SliceVolume study_mean_volume(const Samples& study) {
    return make_slice_volume(study.xSiz, study.ySiz, study.zSiz, study_mean_lesion(study), study.geometry);
}
