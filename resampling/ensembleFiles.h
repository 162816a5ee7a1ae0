// The ensemble's summary text files: "model.el.zelta" (the models found
// and their frequencies) and "roi.el.zelta" (the consensus label field).
#ifndef ZELTA_ENSEMBLE_FILES_H
#define ZELTA_ENSEMBLE_FILES_H

#include <vector>

// The number of models, the mode's first run and frequency, and every
// model's frequency (runs / R) in ascending order.
void write_model_summary(const std::vector<std::vector<int>>& models, int mode, int R);

// "<regions> <voxels>" and then the consensus label of every voxel, as
// every ROI file (roiFile.h).
void write_consensus_roi(int nRegions, const std::vector<int>& labels);

#endif
