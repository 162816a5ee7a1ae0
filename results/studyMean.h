// The mean lesion map of a study: per voxel, the mean of the subjects'
// states as the study loader read them (states 0 and 1, so the share of the
// subjects lesioned there), a background on which the results of the study
// are shown when no anatomical image is at hand.
#ifndef MRF_STUDY_MEAN_H
#define MRF_STUDY_MEAN_H

#include <vector>

#include "dbnSamples.h"
#include "sliceRender.h"

// The mean of every voxel's state over the study's subjects, x fastest (the
// fv left out); zeros for a study without subjects.
std::vector<float> study_mean_lesion(const Samples& study);

// The same as a volume on the study's lattice with the study's geometry.
SliceVolume study_mean_volume(const Samples& study);

#endif
