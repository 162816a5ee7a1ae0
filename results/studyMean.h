// The mean lesion map of a study: the voxel-wise mean of the subjects'
// images named in a study list, a background on which the results of the
// study are shown when no anatomical image is at hand.
#ifndef MRF_STUDY_MEAN_H
#define MRF_STUDY_MEAN_H

#include <string>

#include "sliceRender.h"

// The mean of every subject image of the list `listName` (paths relative
// to the working directory), with the first image's geometry. False with
// the reason (naming the file) when the list or an image cannot be read or
// an image's lattice differs from the first one's.
bool study_mean_volume(const std::string& listName, SliceVolume& mean, std::string& error);

#endif
